' Axis set-up for the conveyor
BASE(0)
ATYPE = 1
UNITS = 1000        ' pulses per millimetre
SPEED = 250
ACCEL = 2000
DECEL = 2000
SRAMP = 50
DATUM(3)            ' home on the sensor
WAIT IDLE
PRINT "axis 0 homed at", DPOS
END
