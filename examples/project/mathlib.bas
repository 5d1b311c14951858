' Helpers shared by the conveyor programs
global sub index_pitch(mm)
    ' one index step, rounded to whole micrometres
    RETURN INT(mm * 1000 + 0.5) / 1000
end sub

GLOBAL SUB belt_length(turns)
    RETURN turns * 3.14159 * 120
END SUB

global_counter = 0
    global  CONST conveyor_id = 7
sub local_only()
    PRINT "not exported"
end sub
