# The engines step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS engines)

# The engines step's trigger: ID:TYPE, a signed ID and an unsigned type.
expect(2 stderr "--trigger: \"8\" is not ID:TYPE" --trigger 8)
expect(2 stderr "--trigger: the trigger ID of \"x:2\"" --trigger x:2)
expect(2 stderr "--trigger: the trigger type of \"1:-2\": .*negative" --trigger 1:-2)
# IDs and types outside the engines' are refused before anything loads, with the ones they take.
expect(2 stderr "--trigger: the trigger ID of \"0:1\": the generation engine's triggers are 1 to 7, the acquisition engine's -1 to -5" --trigger 0:1)
expect(2 stderr "--trigger: the trigger ID of \"8:0\"" --trigger 8:0)
expect(2 stderr "--trigger: the trigger ID of \"-6:0\"" --trigger=-6:0)
expect(2 stderr "--trigger: the trigger type of \"1:99\": trigger 1 takes 0 to 4, or 5 \\(trigger 1 becomes the peer-to-peer fullness trigger\\)" --trigger 1:99)
expect(2 stderr "--trigger: the trigger type of \"-1:5\": trigger -1 takes 0 to 4" --trigger=-1:5)
expect(2 stderr "--trigger: the trigger type of \"-5:1\": trigger -5 takes 0 or 2" --trigger=-5:1)
# The ends of the triggers and types the help documents program.
foreach(trigger 1:0 1:5 7:4 -1:0 -4:3 -5:2)
  ends(--trigger=${trigger})
endforeach()

# --engines adds the engine elements' decoded traits and, per engine, the Zelk blocks with the
# converter's traits.
expect(0 stdout "waveform generation 2400.0/101.0  subsystem 1  version 8 \\(oldest 2\\): status 0 \\(success\\)\n[^\n]*data word 256 bits;[^\n]*\n[^\n]*version 3, 5, 6, 8 features 1 1 1 1\n[^\n]*multi-record acquisition 2401.0/100.0  subsystem 2  version 4 \\(oldest 2\\): status 0 \\(success\\)\n[^\n]*3 samples per word.*Zelk resources: status 0 \\(success\\)\n[^\n]*generation engine Zelk block 2400.0/700.0  subsystem 1  version 1 \\(oldest 0\\)\n[^\n]*Zelk generator 2400.0/700.0/701.0.*fine time-to-digital converter 2400.0/700.0/108.0.*trigger synchroniser 2400.0/700.0/704.2.*converter version 1 \\(oldest 0\\).*acquisition engine Zelk block 2401.0/700.0.*converter version 1 \\(oldest 0\\)"
       --engines)
# A coarse adjustment on the generation engine's Zelk generator: the count, the start pulse, one
# read of the done bit. A timeout below -1 is refused before any instruction and fails the step;
# -1 waits at most the longest caller wait. Malformed text is a usage error.
expect(0 stdout "--coarse-adjust COUNT:TIMEOUT_MS" --help)
expect(0 stdout "coarse adjustment 5:0: status 0 \\(success\\)\n[^\n]*write subsystem 1 register 2051 = 0x5\n[^\n]*write subsystem 1 register 2052 = 0x1\n[^\n]*read subsystem 1 register 2053\n[^\n]*  [0-9.]+ ms virtual\n"
       --coarse-adjust 5:0)
expect(0 stdout "coarse adjustment 5:-1: status 0 \\(success\\)" --coarse-adjust 5:-1)
expect(1 stdout "coarse adjustment 5:-2: status -52005 \\(invalid argument, size or alignment\\)\n[^\n]*no instruction\n.*engines   \\] FAILED"
       --coarse-adjust 5:-2)
expect(2 stderr "--coarse-adjust: \"5\" is not COUNT:TIMEOUT_MS" --coarse-adjust 5)
expect(2 stderr "--coarse-adjust: the count of \"x:0\": .*not a number" --coarse-adjust x:0)
expect(2 stderr "--coarse-adjust: the count of \"-1:0\": .*negative" --coarse-adjust=-1:0)
expect(2 stderr "--coarse-adjust: the count of \"0x100000000:0\": .*wider than 32 bits" --coarse-adjust 0x100000000:0)
expect(2 stderr "--coarse-adjust: the timeout of \"5:\": no number is given" --coarse-adjust 5:)
expect(2 stderr "--coarse-adjust: the timeout of \"5:2147483648\": \"2147483648\" is above 2147483647\n" --coarse-adjust 5:2147483648)
expect(2 stderr "--coarse-adjust: the timeout of \"5:-2147483649\": \"-2147483649\" is below -2147483648\n" --coarse-adjust 5:-2147483649)
expect(2 stderr "--coarse-adjust: the timeout of \"5:-\": no number is given after the minus sign" --coarse-adjust 5:-)
expect(2 stderr "--coarse-adjust: the timeout of \"5:--3\": \"--3\" is not a number" --coarse-adjust 5:--3)
expect(2 stderr "--trigger: the trigger ID of \"-2147483649:0\": \"-2147483649\" is below -2147483648\n" --trigger=-2147483649:0)
expect(2 stderr "--trigger: the trigger ID of \"0x80000000:0\": \"0x80000000\" is above 2147483647\n" --trigger 0x80000000:0)
