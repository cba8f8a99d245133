# The reserve step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS reserve)

# Reservation: client B is refused while client A holds the ADC's exclusive resource, then admitted;
# no tracker identifier is left. An unregistered descriptor fails the step; a malformed list is a
# usage error.
expect(0 stdout "client B refused: policy 1 is held by client 1\n[^\n]*reserve: -1074097771 \\(an exclusive resource is held by another client\\).*client B holds its list.*client B destroyed; live tracker identifiers: 0")
expect(0 stdout "client B holds its list; dirtiness \\[0\\]" --reserve "Reference Clock Export To Ref Out")
expect(1 stdout "no policy is registered as \"Nope\"\n[^\n]*lookup: -1074097800" --reserve "Reference Clock Source,Nope")
expect(2 stderr "--reserve: descriptor 2 is empty" --reserve "Reference Clock Source,,Nope")
string(REPEAT "x" 257 too_long)
expect(2 stderr "--reserve: descriptor 1 is longer than 256 characters" --reserve "${too_long}")
