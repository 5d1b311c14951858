' Conveyor demo: start-up task
' Runs the axis set-up, then indexes the belt while the panel asks for it.
RUN "axes", 2          ' axis set-up on task 2
WAIT UNTIL PROC_STATUS(2) = 0

DIM count
count = 0
PRINT "conveyor ready,  belt  length", belt_length(1)
WHILE 1
    IF MODBUS_BIT(10) = 1 THEN
        MOVE(index_pitch(200))     ' one pitch
        WAIT IDLE
        count = count + 1
        MODBUS_REG(20) = count
    ENDIF
    WAIT UNTIL MODBUS_BIT(10) = 0
WEND
END
