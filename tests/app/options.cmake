# Runs qx9713k-sim with the command lines below and checks its exit code and what it printed: its
# options, the meanings of the status codes it prints and the values the board sets.
# Usage: cmake -DPROGRAM=path/to/qx9713k-sim -P options.cmake
#
# expect(EXIT STREAM PATTERN ARGUMENTS...): the program run with ARGUMENTS exits with EXIT and its
# STREAM (stdout or stderr) matches PATTERN. A usage error (exit 2) must also leave stdout empty:
# nothing ran.
function(expect exit stream pattern)
  execute_process(COMMAND ${PROGRAM} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(problem "")
  if(NOT code EQUAL exit)
    string(APPEND problem " exit code ${code}, expected ${exit};")
  endif()
  if(NOT "${${stream}}" MATCHES "${pattern}")
    string(APPEND problem " ${stream} does not match \"${pattern}\";")
  endif()
  if(exit EQUAL 2 AND NOT stdout STREQUAL "")
    string(APPEND problem " a usage error printed to stdout;")
  endif()
  if(problem)
    list(JOIN ARGN " " arguments)
    message(SEND_ERROR "qx9713k-sim ${arguments}:${problem}\n--- stdout:\n${stdout}--- stderr:\n${stderr}")
  endif()
endfunction()

# absent(PATTERN ARGUMENTS...): the program run with ARGUMENTS prints nothing on stdout that matches.
function(absent pattern)
  execute_process(COMMAND ${PROGRAM} ${ARGN} OUTPUT_VARIABLE stdout ERROR_QUIET)
  if("${stdout}" MATCHES "${pattern}")
    list(JOIN ARGN " " arguments)
    message(SEND_ERROR "qx9713k-sim ${arguments}: stdout matches \"${pattern}\" (\"${CMAKE_MATCH_0}\")")
  endif()
endfunction()

# Help describes every option and succeeds.
set(all_options "--help.*--real-time.*--verbose.*--operations \\[FAMILY\\].*--encode OPERATION FIELD=VALUE.*--flash-read ID.*--regmap NAME\\[@BASE\\].*--dma-loopback SIZE.*--p2p-fifo N.*--reserve DESCRIPTOR\\[,DESCRIPTOR...\\].*--dsp-path PATH.*--warm-boot OFFSET")
expect(0 stdout "${all_options}" --help)
expect(0 stdout "${all_options}" -h)

# A usage error names what was wrong and exits 2 before anything loads.
expect(2 stderr "not expected: --bogus" --bogus)
expect(2 stderr "not expected: stray" stray)
expect(2 stderr "--regmap: .*missing" --regmap)
expect(2 stderr "--regmap: .*At Most 1" --regmap Lmk04828RegMap --regmap BbCtrlCpldRegMap)

# An unknown map is refused with the list of maps.
expect(2 stderr "--regmap: no register map \"NoSuchMap\"; the maps are .*BbCtrlCpldRegMap.*EndpointRequiredRegs"
       --regmap NoSuchMap)
# Every map is listed once, also one whose name ends another's (PrivateRegMap after ExtendedPrivateRegMap).
expect(2 stderr "the maps are ExtendedPrivateRegMap, .*, PrivateRegMap, " --regmap NoSuchMap)

# A base that is malformed, negative, wider than 32 bits or not where the map is placed is refused,
# saying where the map is placed.
set(placed "placed at 0x13FF0, 0x17FF0, 0x1BFF0, 0x1FFF0, 0x23FF0, 0x27FF0")
expect(2 stderr "--regmap: .*\"0x13FFg\" is not a number.*${placed}" --regmap EndpointRequiredRegs@0x13FFg)
expect(2 stderr "--regmap: .*\"12z\" is not a number.*${placed}" --regmap EndpointRequiredRegs@12z)
expect(2 stderr "--regmap: .*the number is empty.*${placed}" --regmap EndpointRequiredRegs@)
expect(2 stderr "--regmap: .*\"-81904\" is negative.*${placed}" --regmap EndpointRequiredRegs@-81904)
# Cut to 32 bits this would be 0x13FF0, where the map is placed.
expect(2 stderr "--regmap: .*\"0x100013FF0\" is wider than 32 bits.*${placed}"
       --regmap EndpointRequiredRegs@0x100013FF0)
expect(2 stderr "--regmap: EndpointRequiredRegs is not placed at 0x13FF4; it is ${placed}"
       --regmap EndpointRequiredRegs@0x13FF4)
expect(2 stderr "--regmap: JesdMgtDrpRegMap is not placed at 0x12804; it is placed at 0x12800; the maps are .*JesdMgtControlRegMap"
       --regmap JesdMgtDrpRegMap@0x12804)

# A base where the map is placed, in decimal or hexadecimal, picks that placement.
expect(0 stdout "EndpointRequiredRegs at bus 0x17FF0" --regmap EndpointRequiredRegs@98288)
expect(0 stdout "Lmk04828RegMap at bus 0x11000" --regmap Lmk04828RegMap@0x11000)

# Status codes print with their meaning.
expect(0 stdout "add-device callback returned 0 \\(success\\); device object created")
expect(0 stdout "nQXAPAL200_driverEntry returned 0 \\(success\\)")

# The dump marks the identity values the board sets.
expect(0 stdout "slaveRevision +R  bus 0x10804  shadow 0x16060116  \\[board: version of the control CPLD\\]")
expect(0 stdout "register00 +R  bus 0x27FF0  shadow 0x97130001  \\[board: signature of the private endpoint\\]"
       --regmap EndpointRequiredRegs@0x27FF0)

# The converter maps: the DAC's identification and the ADC's chip ID are the board's; the windowed
# AD9695 map is read with the ADC window moved and put back, and its registers that never reach the
# bus are marked.
expect(0 stdout "config127 +R  bus 0x141FC  shadow 0x0000001C  \\[board: identification of the DAC38J84\\]\n[^\n]*107 registers"
       --regmap Dac38j84RegMap)
expect(0 stdout "chipIdLowReg +R  bus 0x18010  shadow 0x00000002  \\[board: chip ID \\(low byte\\) of the AD9695\\].*251 registers"
       --regmap Ad9695Rev2RegMap)
expect(0 stdout "W = 0x002000.*ADC window back: W = 0x000000.*dcOffsetCalControl1 +RW bus 0x17C04  shadow 0x00000000  \\[off bus: never reaches the bus\\].*106 registers"
       --regmap Ad9695WindowedRegMap)
expect(0 stdout "read32  bus 0x19800 -> 0x00000000  board model" --verbose --regmap Ad9695WindowedRegMap)
expect(0 stdout "RxBasebandEndpoint.rxBaseband +adcWindowControl +RW bus 0x1A008 .*\n[^\n]*20 registers"
       --regmap RxBasebandEndpoint)

# An IQ card's tree reads through its daughter-card endpoint's read requests and shows what the
# card reports.
set(output_status
    "iqOutStatusRegister +R  bus 0x2030C  shadow 0x00000003  \\[board: signal-path status of the IQ output card\\]")
expect(0 stdout "26 read requests.*${output_status}.*37 registers" --regmap IqOut0CpldRegMap)
expect(0 stdout "read32  bus 0x1C30C -> 0x00000003  board: signal-path status of the IQ input card" --verbose
       --regmap IqIn0CpldRegMap)

# The module tree walks every endpoint and ends with the routing registers; a daughter-card endpoint
# reads through its own read requests.
set(private_signature
    "ModuleRegMap.privateEndpoint.endpointRequired register00 +R  bus 0x27FF0  shadow 0x97130001  \\[board: signature")
expect(0 stdout "ModuleRegMap at bus 0x10000 .*refresh status 0 \\(success\\).*${private_signature}.*ModuleRegMap.routing +register0C +RW bus 0x2800C [^\n]*\n[^\n]*1667 registers"
       --regmap ModuleRegMap)
expect(0 stdout "read-request interface at bus 0x1FFC0: 48 read requests.*register00 +R  bus 0x1FFF0  shadow 0x97130005.*54 registers"
       --regmap RxDcEndpoint)

# --verbose shows each bus access of the dump with what it reaches; without it there is none.
set(access "read32  bus 0x17FF4 -> 0x20081713  board: version of the transmit-baseband endpoint")
expect(0 stdout "${access}.*read32  bus 0x17FFC -> 0x00000000  plain memory" --verbose --regmap EndpointRequiredRegs@0x17FF0)
expect(0 stdout "read32  bus 0x10858 -> 0x00000000  read side ClockingControl.tLockDetectorStatus" --verbose)
absent("read32 " --regmap EndpointRequiredRegs@0x17FF0)

# Reservation: client B is refused while client A holds the ADC's exclusive resource, then admitted;
# no tracker identifier is left. An unregistered descriptor fails the step; a malformed list is a
# usage error.
expect(0 stdout "client B refused: policy 1 is held by client 1\n[^\n]*reserve: -1074097771 \\(an exclusive resource is held by another client\\).*client B holds its list.*client B destroyed; live tracker identifiers: 0")
expect(0 stdout "client B holds its list; dirtiness \\[0\\]" --reserve "Reference Clock Export To Ref Out")
expect(1 stdout "no policy is registered as \"Nope\"\n[^\n]*lookup: -1074097800" --reserve "Reference Clock Source,Nope")
expect(2 stderr "--reserve: descriptor 2 is empty" --reserve "Reference Clock Source,,Nope")
string(REPEAT "x" 257 too_long)
expect(2 stderr "--reserve: descriptor 1 is longer than 256 characters" --reserve "${too_long}")

# Flash: the partitions listed and one from 80 up rewritten with its token; --flash-read prints a
# partition's size and CRC-32. Partition 4 (no buffer of its size) and an unknown id give the
# driver's error and exit 1; a malformed id is a usage error.
expect(0 stdout "partition 81 rewritten: 1048576 bytes, token 163 -> 164; status 0 \\(success\\)")
expect(0 stdout "partition 80: 4096 bytes, CRC-32 0x[0-9A-F]+, token 161" --flash-read 80)
expect(0 stdout "partition 80: 4096 bytes" --flash-read 0x50)
expect(1 stdout "partition 4 not read: status -52012 \\(" --flash-read 4)
expect(1 stdout "partition 99 not read: status -1074098144 \\(no such flash partition" --flash-read 99)
expect(2 stderr "--flash-read: the partition id: \"x7\" is not a number" --flash-read x7)
expect(2 stderr "--flash-read: the partition id: \"-3\" is negative" --flash-read -3)
expect(2 stderr "--flash-read: the partition id: .*wider than 32 bits" --flash-read 0x100000050)

# The JESD transceiver maps: the control block with the QPLL locks the board reports and its four
# write-only registers left unread, and the 512 DRP words.
expect(0 stdout "mgtQPllControl +RW bus 0x12000  shadow 0x00002222 .*\\[board: QPLL lock.*mgtRxLpmUpdate +W  bus 0x1204C .*not read.*19 registers"
       --regmap JesdMgtControlRegMap)
absent("read32  bus 0x1204[48C]|read32  bus 0x12050" --verbose --regmap JesdMgtControlRegMap)
expect(0 stdout "mgtDrpType\\[511\\] +RW bus 0x12FFC.*512 registers" --regmap JesdMgtDrpRegMap)

# The request table, printed without loading the driver: every operation, one family, the bytes of
# one request; an unknown family, operation or field, or a value that does not fit, exits 2.
expect(0 stdout "0x00204200 rfplat_getSerialNumber in 40 out 16 level IO\n.*341 operations in 29 families on 3 interfaces\n$"
       --operations)
absent("driverEntry" --operations)
expect(0 stdout "^0x80208400 pxiCooling_getRequestedCoolingMode in 4 out 8 level none\n0x40208401 pxiCooling_setCoolingMode in 8 out 4 level none\n2 operations\n$"
       --operations pxiCooling)
expect(0 stdout "0x00204201 rfplat_getModuleRev in 8 out 8 level 1 request, 8 bytes:\n02 00 00 00 00 00 00 00\n"
       --encode rfplat_getModuleRev selector=2)
absent("driverEntry" --encode rfplat_getModuleRev selector=2)
expect(2 stderr "--operations: no family \"cooling\"; the families are BasecardConfigV1, wgen" --operations cooling)
expect(2 stderr "--encode: no operation \"rfplat_getModuleRevision\"" --encode rfplat_getModuleRevision)
expect(2 stderr "--encode: unknown field \"revision\" of rfplat_getModuleRev" --encode rfplat_getModuleRev revision=1)
expect(2 stderr "--encode: value \"0x100000000\" does not fit field selector \\(u32\\)"
       --encode rfplat_getModuleRev selector=0x100000000)
expect(2 stderr "--encode: value \"-1\" does not fit field force \\(u8\\)" --encode wgen_commit force=-1)
expect(2 stderr "--encode: .*missing" --encode)

# The health maps and the PCI Express transceiver DRP: the XADC with the temperature code the board
# reports, the power monitor's status read side, the 512 DRP words; a base where a map is not placed
# lists the maps.
expect(0 stdout "temperatureReg +R  bus 0x10400  shadow 0x00009770  \\[board: XADC temperature code\\].*74 registers"
       --regmap S7XADCRegMap)
expect(0 stdout "transactionStatus +R  bus 0x25004  shadow 0x00000001.*15 registers" --regmap PowerMonitorRegMap)
expect(0 stdout "mgtDrpType\\[511\\] +RW bus 0x137FC.*512 registers" --regmap PcieMgtDrpRegMap)
expect(2 stderr "--regmap: IqTempMonitorRegMap is not placed at 0x1C0D0; it is placed at 0x1C000, 0x20000; the maps are .*S7XADCRegMap"
       --regmap IqTempMonitorRegMap@0x1C0D0)

# The device: its statuses and properties, the board queries on its interfaces, and one more
# request named on the command line (a bad name or field stops the program before it loads).
expect(0 stdout "basecard +status -52010 \\(not initialised or not found\\)")
expect(0 stdout "property serialNumber \"01D2C3B4\"")
expect(0 stdout "pxiCooling_getRequestedCoolingMode: status 0 \\(success\\), mode 512")
expect(0 stdout "rfplat_getModuleRev: status -52006 \\(register or capability not present\\), revision 0\n"
       --request rfplat_getModuleRev selector=7)
expect(2 stderr "--request: unknown field \"sel\" of rfplat_getModuleRev" --request rfplat_getModuleRev sel=7)
expect(2 stderr "--request: no operation \"rfplat_nope\"" --request rfplat_nope)

# The DMA loopback: a size of 0, a malformed size or one above 1 GiB is refused before anything
# loads; a size that is no page multiple comes back byte-exact.
expect(2 stderr "--dma-loopback: a loopback of 0 bytes moves nothing" --dma-loopback 0)
expect(2 stderr "--dma-loopback: \"64M\" is not a number" --dma-loopback 64M)
expect(2 stderr "--dma-loopback: \"1073741825\" is larger than 1073741824" --dma-loopback 1073741825)
expect(2 stderr "--dma-loopback: .*missing" --dma-loopback)
expect(0 stdout "moved 1000003 bytes.*final positions: host-to-FPGA channel 1000003, FPGA-to-host channel 1000003.*every byte matched: yes"
       --dma-loopback 1000003)

# The DSP step: a gain of 0.5 in both components committed at a gain block shows the word written;
# a path to another block exits 1 with the driver's code; malformed paths are usage errors.
expect(0 stdout "gain 0.5/0.5 committed at 2400.0/1613.0: wrote 0x100000100000" --dsp-path 2400.0/1613.0)
expect(1 stdout "no digital-gain block at 2401.0/1614.0: -52005 .*\\[dsp +\\] FAILED" --dsp-path 2401.0/1614.0)
expect(1 stdout "no digital-gain block at 2402.0/1613.0: -1074101883" --dsp-path 2402.0/1613.0)
expect(2 stderr "--dsp-path: \"2400\" is not TYPE.INSTANCE" --dsp-path 2400/1613)
expect(2 stderr "--dsp-path: \"\" is not TYPE.INSTANCE" --dsp-path 2400.0/)
expect(2 stderr "--dsp-path: the element type of \"70000.0\": \"70000\" is wider than 16 bits" --dsp-path 70000.0)
expect(2 stderr "--dsp-path: the instance of \"1613.256\": \"256\" is wider than 8 bits" --dsp-path 2400.0/1613.256)

# The FPGA board object: the built-in image programmed (its decoded size, the words streamed, the
# reload), then a warm boot from partition 4 or from --warm-boot OFFSET; an odd offset is the
# driver's refusal, a malformed one a usage error.
expect(0 stdout "decoded to 24426256 bytes.*6107136 streamed through FIFO 61, well-formed.*an image lies there, the FPGA reloaded")
expect(0 stdout "warm boot: address 0x00000080 \\(16-bit words, flash byte 0x00000100\\).*no image there" --warm-boot 0x100)
expect(1 stdout "warm boot from flash offset 0x00000001 refused: returned 0xFFFFFFFF, status -52005 \\(invalid argument"
       --warm-boot 1)
expect(2 stderr "--warm-boot: the flash offset: \"0x1g\" is not a number" --warm-boot 0x1g)
expect(2 stderr "--warm-boot: the flash offset: \"-2\" is negative" --warm-boot -2)
expect(2 stderr "--warm-boot: the flash offset: .*wider than 32 bits" --warm-boot 0x100000000)

# The FPGA session: a personality configured (downloaded, its signature matched), a register
# written and read, an IRQ waited for, 1 MiB through the DMA FIFO loopback, released with a reset;
# --fpga-read reads a register through the session, and the driver refuses an unaligned offset or
# one outside the window.
expect(0 stdout "configure personality: 65536-byte bitfile downloaded.*matched, 4 FIFO entries.*waited for IRQ 0x4: fired 0x4.*1048576 received, every byte matched: yes.*released with a reset: reset register writes 1")
expect(0 stdout "--fpga-read 0x2010: 0x5E55C0DE" --fpga-read 0x2010)
expect(1 stdout "--fpga-read 0x8002 refused: status -52005 \\(invalid argument" --fpga-read 0x8002)
expect(1 stdout "--fpga-read 0x40000 refused: status -52005 \\(invalid argument" --fpga-read 0x40000)
expect(2 stderr "--fpga-read: the register offset: \"0x1g\" is not a number" --fpga-read 0x1g)

# Peer-to-peer: the board as a peer device, a source and a sink of one FIFO number streaming through
# the stand-in stream kernel into the soft sink window, with the bridge's peer-to-peer setting
# applied while it runs. A FIFO number at or above the bridge's 64 slots is refused by the driver.
expect(0 stdout "\\[p2p +\\] endpoints: source 8 .*source event 3 \\(flag 0\\).*0xA4: 0x8000C010 before, 0x8008C00E during, 0x8000C010 after.*every byte matched: yes")
expect(0 stdout "endpoints: source 5 .*every byte matched: yes \\(0 of 65536 bytes differ\\)" --p2p-fifo 5)
expect(1 stdout "endpoints of FIFO 64 not created: status -52005 \\(invalid argument" --p2p-fifo 64)
expect(1 stdout "endpoints of FIFO 4294967295 not created: status -52005" --p2p-fifo 0xFFFFFFFF)
expect(2 stderr "--p2p-fifo: \"x\" is not a number" --p2p-fifo x)
expect(2 stderr "--p2p-fifo: \"-1\" is negative" --p2p-fifo -1)
expect(2 stderr "--p2p-fifo: .*wider than 32 bits" --p2p-fifo 0x100000000)

# The instrument FPGA maps: listed with their elements; one built at its element on the instruction
# path, refreshed and dumped register by register; the timer block with its eleven members; the
# accessory through the aux-bus control's window, whose unaligned byte registers the accessor
# refuses. An FPGA map takes no base.
expect(0 stdout "WQTGenerationRegisters +map +at 2400/2402 .*qxVnaAcquisitionRegisters +map +at 2602/2608")
expect(0 stdout "WQTGenerationRegisters at 2400/2402 .*refresh status 0 \\(success\\)\n[^\n]*index +16  instruction 1:0x0010 +W  64 bits  shadow 0x0000000000000000\n.*index +99  instruction 1:0x0063 +R  64 bits.*\\] 54 registers\n"
       --regmap WQTGenerationRegisters)
expect(0 stdout "WQTTimerRegisters at 2400/1699/1680 .*block index +2  instruction 1:0x0402 .*member pllCounterA .*base index 48.*member settlingTimer8 .*base index 480\n.*settlingTimer8 index +5  instruction 1:0x05E5 +RW 32 bits.*\\] 63 registers\n"
       --regmap WQTTimerRegisters)
expect(0 stdout "accessory window at index 0x100.*refresh status -52005 .*not word-aligned.*index 0x0A1  instruction none \\(unaligned\\).*index 0x0A4  instruction 0:0x2D29 .*\\] 38 registers\n"
       --regmap RfVyrAccTarskFpgaRegMap)
expect(0 stdout "read  1:0x0063\n" --verbose --regmap WQTGenerationRegisters)
expect(2 stderr "--regmap: WQTGenerationRegisters is an instrument FPGA map, built at its element on the instruction path: it takes no @BASE"
       --regmap WQTGenerationRegisters@0x10)
expect(2 stderr "--regmap: no register map \"NoSuchMap\"; .*the instrument FPGA maps are WQTGenerationRegisters, .*qxVnaAcquisitionRegisters"
       --regmap NoSuchMap)

# One IQ primitive over the device's register maps: an unknown name lists the names before anything
# loads; a reset shows its writes with their strobes and settles, and message 1 again writes nothing.
expect(0 stdout "--iq-primitive NAME" --help)
expect(2 stderr "--iq-primitive: no IQ primitive \"bogus\"; the names are out-switch, in-switches, cross-switch, signaling, out-common-mode, in-common-mode, dac-gain"
       --iq-primitive bogus)
expect(0 stdout "out-switch message 8: 0 \\(success\\)\n[^\n]*write bus 0x20300 <- 0x00000001 .*write bus 0x20304 <- 0x00030B11  strobes 0x20A10.*settle \\{0x80, 12, 0\\} after IO.*out-switch message 1: 0 writes")
expect(0 stdout "write bus 0x220C4 <- 0x00000005  strobes 0x00004.*write bus 0x220C4 <- 0x00000031  strobes 0x00020.*in-switches message 1: 0 writes"
       --iq-primitive in-switches)
expect(0 stdout "settle \\{0x201, 11, 0\\} 0x0 -> 0xB193.*out-common-mode message 1: 0 writes" --iq-primitive out-common-mode)
expect(0 stdout "dac-gain gain 9, message 1: 0 \\(success\\)\n[^\n]*write bus 0x1400C <- 0x00009000 .*dac-gain message 1: 0 writes"
       --iq-primitive dac-gain)
# The engines step's trigger: ID:TYPE, a signed ID and an unsigned type.
expect(2 stderr "--trigger: \"8\" is not ID:TYPE" --trigger 8)
expect(2 stderr "--trigger: the trigger ID of \"x:2\"" --trigger x:2)
expect(2 stderr "--trigger: the trigger type of \"1:-2\": .*negative" --trigger 1:-2)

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
expect(2 stderr "--coarse-adjust: the timeout of \"5:\": the number is empty" --coarse-adjust 5:)
expect(2 stderr "--coarse-adjust: the timeout of \"5:2147483648\": .*wider than 31 bits" --coarse-adjust 5:2147483648)
expect(2 stderr "--coarse-adjust: the timeout of \"5:-2147483649\": .*larger than 2147483648" --coarse-adjust 5:-2147483649)

# Basecard bring-up on the device's maps: the steps in the order given, each with its status and
# virtual time; a board fault fails its step and the program; unknown steps and faults are usage
# errors that name the known ones.
expect(0 stdout "--bringup STEP\\[,STEP...\\].*--fault NAME" --help)
expect(2 stderr "--bringup: no bring-up step \"bogus\"; the steps are links, sensors, power, clock, refclk, dac, adc, jesd, cal" --bringup links,bogus)
expect(2 stderr "--fault: no fault \"rail:rx:32\"|--fault: fault \"rail:rx:32\": the bit" --bringup power --fault rail:rx:32)
expect(2 stderr "--fault: no fault \"nope\"; the faults are startup-supplies, rail:tx\\|rx\\|main1\\|main2:BIT, monitors-busy, absent:iq-in"
       --fault nope)
expect(0 stdout "\\[bringup   \\] links: status 0 \\(success\\).*\\[bringup   \\]   IQ external-calibration card: port 2, status 0 \\(success\\), link status word 0x21\n.*\\[bringup   \\] sensors: status 0 \\(success\\).*\\[bringup   \\] power: status 0 \\(success\\), 51[0-9]\\.[0-9] ms virtual\n.*words written \\(12\\): 0xC0BF@0x10864 "
       --bringup links,sensors,power)
expect(1 stdout "\\[bringup   \\] power: status -1074098142 \\(a basecard supply or rail did not report good\\), [0-9.]+ ms virtual\n.*words written \\(0\\): none"
       --bringup power --fault startup-supplies)
expect(1 stdout "power: status -1074098142 .*words written \\(10\\)" --bringup power --fault rail:rx:19)
expect(1 stdout "IQ input card: port 1, status -52024 \\(hardware did not reach the expected state\\)" --bringup links --fault absent:iq-in)
expect(1 stdout "sensors: status -52007" --bringup sensors --fault monitors-busy)
# One IQ primitive over the device's register maps: an unknown name lists the names before anything
# loads; a reset shows its writes with their strobes and settles, and message 1 again writes nothing.
expect(0 stdout "--iq-primitive NAME" --help)
expect(2 stderr "--iq-primitive: no IQ primitive \"bogus\"; the names are out-switch, in-switches, cross-switch, signaling, out-common-mode, in-common-mode, dac-gain"
       --iq-primitive bogus)
expect(0 stdout "out-switch message 8: 0 \\(success\\)\n[^\n]*write bus 0x20300 <- 0x00000001 .*write bus 0x20304 <- 0x00030B11  strobes 0x20A10.*settle \\{0x80, 12, 0\\} after IO.*out-switch message 1: 0 writes")
expect(0 stdout "write bus 0x220C4 <- 0x00000005  strobes 0x00004.*write bus 0x220C4 <- 0x00000031  strobes 0x00020.*in-switches message 1: 0 writes"
       --iq-primitive in-switches)
expect(0 stdout "settle \\{0x201, 11, 0\\} 0x0 -> 0xB193.*out-common-mode message 1: 0 writes" --iq-primitive out-common-mode)
expect(0 stdout "dac-gain gain 9, message 1: 0 \\(success\\)\n[^\n]*write bus 0x1400C <- 0x00009000 .*dac-gain message 1: 0 writes"
       --iq-primitive dac-gain)

# The instruction-framework holder: every member built, and one subsystem's list initiate.
expect(2 stderr "--list-initiate: the subsystem \"256\"" --list-initiate 256)
expect(0 stdout "\\[holder    \\] holder: 26 members, 0 failed\n.*\\[holder    \\]   acquisition settling control 1 \\(subsystem 2\\): marked dirty, next configuration 1 instruction"
       --list-initiate 2)

# The basecard clock: the cold bring-up with the LMK04828's identity and the FPGA clocking status,
# the reference outputs switched off, and --reference committed for a reserving client with the
# registers the commit wrote (from the cold bring-up's Onboard at calibration code 2048). A chip
# identity other than the capability record's, clocks that never lock and a lost lock fail the
# clock step; a RefIn frequency the clock cannot take writes nothing; malformed text is a usage error.
expect(0 stdout "--reference onboard\\[:CALDAC\\]\\|refin:HZ\\|pxi" --help)
expect(0 stdout "\\[bringup   \\] clock: status 0 \\(success\\), [0-9.]+ ms virtual\n[^\n]*LMK04828 product 0x0006 revision 7 [^\n]*\n[^\n]*clocking status 0x30070006: FPGA clocks locked, lock lost no\n[^\n]*\\] refclk: status 0 \\(success\\), [0-9.]+ ms virtual\n[^\n]*registers written \\(2\\): 0x2@0x10848 0x204@0x10844\n"
       --bringup clock,refclk)
expect(1 stdout "\\[bringup   \\] clock: status -52024 \\(hardware did not reach the expected state\\), [0-9.]+ ms virtual\n[^\n]*product 0xFFF9 revision 7 \\(the capability record says 0x0006 revision 7\\)"
       --bringup clock --fault lmk-identity)
expect(1 stdout "clock: status -1074097950 \\(a clock did not lock[^\n]*\n[^\n]*\n[^\n]*FPGA clocks not locked" --bringup clock --fault fpga-clock-unlocked)
expect(1 stdout "clock: status -1074097950 [^\n]*\n[^\n]*\n[^\n]*FPGA clocks locked, lock lost yes" --bringup clock --fault lock-lost)
expect(0 stdout "reference refin:100000000 \\(source RefIn, calDac 2048, freq 100000000 Hz\\): status 0 \\(success\\)[^\n]*\n[^\n]*registers written \\(3\\): 0x11@0x10844 0x221@0x10850 0xA@0x11550 \\(LMK 0x154\\)\n"
       --bringup clock --reference refin:100000000)
expect(0 stdout "reference onboard:3000 [^\n]*status 0 [^\n]*\n[^\n]*registers written \\(2\\): 0x14@0x10844 0x11BB80@0x108A4\n"
       --bringup clock --reference onboard:3000)
expect(0 stdout "reference onboard [^\n]*status 0 [^\n]*\n[^\n]*registers written \\(0\\): none\n" --bringup clock --reference onboard)
# Without the clock step the clock comes up first.
expect(0 stdout "\\] clock: status 0 .*reference pxi [^\n]*\n[^\n]*registers written \\(3\\): 0x12@0x10844 0x121@0x10850 0xA@0x11550" --reference pxi)
expect(1 stdout "reference refin:20000000 [^\n]*status -1074097882 \\(RefIn frequency other than 10 MHz or 100 MHz\\)[^\n]*\n[^\n]*registers written \\(0\\): none\n.*\\[bringup   \\] FAILED"
       --bringup clock --reference refin:20000000)
expect(1 stdout "reference pxi: not committed, the clock did not come up" --reference pxi --fault fpga-clock-unlocked)
expect(2 stderr "--reference: \"refin\" is not onboard\\[:CALDAC\\], refin:HZ or pxi" --reference refin)
expect(2 stderr "--reference: \"Onboard\" is not" --reference Onboard)
expect(2 stderr "--reference: the calibration DAC code of \"onboard:4096\": .*wider than 12 bits" --reference onboard:4096)
expect(2 stderr "--reference: the frequency of \"refin:-1\": .*negative" --reference refin:-1)
expect(2 stderr "--reference: the frequency of \"refin:0x100000000\": .*wider than 32 bits" --reference refin:0x100000000)
# --dmm: one multimeter measurement after the calibration primitives' reset.
expect(0 stdout "--dmm INPUT\\[:SAMPLES\\]" --help)
expect(0 stdout "dmm 16 \\(code 0x00\\): 255 samples, measurement time 1398 us, raw 16775168, returned 255, status 0 \\(success\\)"
       --dmm 16:255)
expect(0 stdout "dmm 38 \\(code 1\\): 8191 samples, measurement time 11376 us, raw -1234567, returned 8191" --dmm 38:8191)
expect(1 stdout "dmm 40 \\(code none\\).*status -52006 \\(register or capability not present\\)" --dmm 40)
expect(1 stdout "status -52005" --dmm 37:8192)
expect(2 stderr "--dmm: \"16:x\" is not INPUT\\[:SAMPLES\\] with decimal numbers" --dmm 16:x)
# --bringup cal: the calibration card's reset with its LMK04828 trace, MAX2871 words and die identifier.
expect(0 stdout "\\[bringup   \\] cal: status 0 \\(success\\), [0-9.]+ ms virtual\n.*read 0x005:0x5B read 0x004:0xD0 read 0x006:0x20.*LMK04828 programming: 40 writes, 3 reads\n.*R0 0x00280000, R1 0x40010640, R2 0x80008040, R3 0x00011F20, R4 0x63BE8810, R5 0x00400000\n.*die identifier 1 \\(expected 1\\), synthesizer locked"
       --bringup cal)
expect(1 stdout "cal: status -52024 .*read 0x005:0x5A\n.*LMK04828 programming: 36 writes, 1 reads" --bringup cal --fault cal-lmk-identity)
expect(1 stdout "cal: status -52024 .*die identifier 15 \\(expected 1\\)" --bringup cal --fault cal-die-id)
expect(1 stdout "dmm 16 .*status -52007" --dmm 16 --fault dmm-not-done)
# The converters and links: in the order given, nothing added; the links alone fail their clocking
# check; each fault fails its step.
expect(0 stdout "\\[bringup   \\] dac: status 0 \\(success\\).*\\[bringup   \\] adc: status 0 \\(success\\).*\\[bringup   \\] jesd: status 0 \\(success\\), 19\\.[0-9] ms virtual\n\\[bringup   \\]   lanes' reset done: transmit 0x0F, receive 0x0F\n\\[bringup   \\]   transmit link \\(bit 10\\) 1, receive link \\(bits 2-4, bit 21\\) 0x7, 0"
       --bringup clock,dac,adc,jesd)
expect(1 stdout "\\[bringup   \\] jesd: status -1074098153 \\(a JESD204 link did not come up\\)" --bringup jesd)
expect(1 stdout "dac: status -1074097950 .*4025\\.[0-9] ms virtual" --bringup clock,dac --fault dac-pll)
expect(1 stdout "adc: status -52024" --bringup adc --fault adc-scratch)
expect(1 stdout "jesd: status -1074098153 .*31[0-9]\\.[0-9] ms virtual" --bringup clock,dac,adc,jesd --fault tx-lanes)
expect(1 stdout "jesd: status -1074098153 .*transmit link \\(bit 10\\) 0" --bringup clock,dac,adc,jesd --fault sysref-ignored)
expect(2 stderr "--fault: fault \"lane-error:9\": the lane" --bringup jesd --fault lane-error:9)
