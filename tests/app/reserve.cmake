# The reserve step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS reserve)

# Reservation: client B is refused while client A holds the ADC's exclusive resource, then admitted;
# no tracker identifier is left. An unregistered descriptor fails the step; a malformed list is a
# usage error.
expect(0 stdout "client B refused: policy 1 is held by client 1\n[^\n]*reserve: -1074097771 \\(an exclusive resource is held by another client\\).*client B holds its list.*client B destroyed; live tracker identifiers: 0")
expect(0 stdout "client B holds its list; dirtiness \\[0\\]" --reserve "Reference Clock Export To Ref Out")
# A descriptor no policy is registered under is refused before anything runs, with the policies.
expect(2 stderr "--reserve: descriptor 2 \"Nope\" names no policy; the policies are \"QX-KWAL Exclusive Resource\", \"QX-KWEG Exclusive Resource\", \"Reference Clock Source\", \"Reference Clock Export To Ref Out\", \"Reference Clock Export To Cal Synth\""
       --reserve "Reference Clock Source,Nope")
expect(2 stderr "--reserve: descriptor 1 \"nosuch\" names no policy" --reserve nosuch)
expect(2 stderr "--reserve: descriptor 2 is empty" --reserve "Reference Clock Source,,Nope")
string(REPEAT "x" 257 too_long)
expect(2 stderr "--reserve: descriptor 1 \"x+\\.\\.\\.\" names no policy" --reserve "${too_long}")
# Every policy, and all five at once.
foreach(list "QX-KWAL Exclusive Resource" "QX-KWEG Exclusive Resource" "Reference Clock Source"
             "Reference Clock Export To Ref Out" "Reference Clock Export To Cal Synth"
             "QX-KWAL Exclusive Resource,QX-KWEG Exclusive Resource,Reference Clock Source,Reference Clock Export To Ref Out,Reference Clock Export To Cal Synth")
  ends(--reserve ${list})
endforeach()
