# The threaded tests: what the thread-sanitizer tree (QX_SANITIZE_THREAD) builds and runs (and the
# device fuzz target's threaded lifecycle seeds, fuzz/CMakeLists.txt). One line per test program and
# gtest filter:
#
#   qx_threaded_test(PROGRAM FILTER [REPEAT [SHARDS]])   # qx_tests_PROGRAM --gtest_filter=FILTER,
#                                                        # REPEAT times, as SHARDS ctest entries
#
# The target qx_threaded_tests builds every program named here, and `ctest -L threaded` runs them;
# the first report fails the test. In the thread-sanitizer tree a program named here is built only
# from its files that declare a suite one of its filters can select (and any file that declares
# none), since nothing else of it runs there (qx_threaded_sources below).
add_custom_target(qx_threaded_tests)
function(qx_threaded_test program filter)
  set(repeat 1)
  if(ARGC GREATER 2)
    set(repeat ${ARGV2})
  endif()
  set(shards 1)
  if(ARGC GREATER 3)
    set(shards ${ARGV3})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    set(name threaded_${program})
    set(number 2)
    while(TEST ${name})
      set(name threaded_${program}_${number})
      math(EXPR number "${number} + 1")
    endwhile()
    add_test(NAME ${name} COMMAND qx_tests_${program} --gtest_brief=1 --gtest_filter=${filter} --gtest_repeat=${repeat})
    set_tests_properties(${name} PROPERTIES LABELS threaded TIMEOUT 900
                         ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
  endforeach()
  add_dependencies(qx_threaded_tests qx_tests_${program})
  set_property(GLOBAL APPEND PROPERTY QX_THREADED_FILTERS_${program} "${filter}")
endfunction()

# qx_threaded_sources(<out-var> PROGRAM <sources>...): the sources of qx_tests_PROGRAM that the
# thread-sanitizer tree builds. A file is kept when one of its TEST, TEST_F or TEST_P lines (indented
# or not) names a suite that a positive pattern of one of the program's filters may select, always
# when it holds any other form of test (typed, instantiated, a macro of its own), and always when it
# names none (helpers); a file left out holds no test the
# filters select, so every entry runs the same tests as it would on the whole program. The choice
# errs towards keeping: a full name holds one dot, so the text before a pattern's dot must match
# the suite (either side of a parameterised name's slash); a pattern without a dot keeps every
# suite that starts with its text up to the first wildcard; a line whose suite is not on it keeps
# its file.
function(qx_threaded_sources out_var program)
  get_property(filters GLOBAL PROPERTY QX_THREADED_FILTERS_${program})
  if(NOT filters)
    set(${out_var} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(expressions "")
  foreach(filter IN LISTS filters)
    string(REGEX REPLACE "-.*$" "" positive "${filter}")
    if(positive STREQUAL "")
      set(positive "*")
    endif()
    string(REPLACE ":" ";" patterns "${positive}")
    foreach(pattern IN LISTS patterns)
      if(pattern MATCHES "\\.")
        string(REGEX REPLACE "\\..*$" "" expression "${pattern}")
        string(REPLACE "*" ".*" expression "${expression}")
        string(REPLACE "?" "." expression "${expression}")
        string(REPLACE "/" ";" sides "${expression}")
        foreach(side IN LISTS sides)
          list(APPEND expressions "^${side}$")
        endforeach()
      else()
        string(REGEX REPLACE "[*?].*$" "" prefix "${pattern}")
        list(APPEND expressions "^${prefix}")
      endif()
    endforeach()
  endforeach()
  set(kept "")
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} lines REGEX "^[ \t]*[A-Z_]*TEST[A-Z_]*[ \t]*\\(")
    set(keep FALSE)
    if(NOT lines)
      set(keep TRUE)
    endif()
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*([A-Z_]+)[ \t]*\\(.*$" "\\1" macro "${line}")
      string(REGEX REPLACE "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z0-9_]*).*$" "\\1" suite "${line}")
      if(macro MATCHES "^GTEST_")
        continue()
      endif()
      # Any other form of test (typed, an instantiation whose first name is its prefix, not the
      # suite another file's TEST_P names, a macro of the test's own) keeps its file.
      if(NOT macro MATCHES "^(TEST|TEST_F|TEST_P)$" OR suite STREQUAL "")
        set(keep TRUE)
        break()
      endif()
      foreach(expression IN LISTS expressions)
        if(suite MATCHES "${expression}")
          set(keep TRUE)
          break()
        endif()
      endforeach()
      if(keep)
        break()
      endif()
    endforeach()
    if(keep)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()

# Locks, events and threads of the platform layer.
qx_threaded_test(sync "*")
# The platform layer's per-thread counts of heap blocks and fault points, across threads that end.
qx_threaded_test(platform "MemoryTest.CountsOfEndedThreads*:MemoryTest.CountsAndAPlanAcrossThreads*")
# The FPGA-session lock and the shutdown thread.
qx_threaded_test(fpga_programming "LockTest.*:Shutdown*")
# Reset, configure, download and abort against waiting readers, unbounded waits ended by a configure
# or a download; FIFO pages kept until the channel stops; an abort while a client acquires.
qx_threaded_test(fpga_session "SessionTest.*:FifoTest.*:HeldDownloadRaceTest.*")
# The board's function detached while another thread raises its interrupt, and its write observer
# taken back while another thread's write is in its call.
qx_threaded_test(pci "PciDetachTest.*:PciObserverTest.*")
# A bridge DMA channel's aborts while waits report an earlier one's code, and position events while
# waits run out, and one stored while a wait that ran out is held before it returns; the position
# and the data the driver reads while the board's engine moves more and stores the position.
qx_threaded_test(fpga_dma "ChannelTest.AnAbortBeside*:ChannelTest.PositionEventsBeside*:ChannelTest.AWaitThatRanOut*:BoardFifoTest.WholeBufferModeRunsOnWhileTheDriverWaits:LoopbackTest.*")
# A peer-to-peer source's channel control written while credit given on another thread lets the
# board's engine move the stream and look at that control.
qx_threaded_test(p2p "EndpointTest.theChannelControlBeside*:EndpointTest.twoMappingsOfTheWindowAtOnce*")
# A session's close against the interface object's operations, each held once it holds its reference.
qx_threaded_test(fpga_session "CloseRaceTest.*")
# The shared refusal code: attribute 84 set and read by two clients, a flash clear refused with it,
# while a configure held inside the writer side installs its own.
qx_threaded_test(fpga_session "RefusalCodeRaceTest.*")
# A FIFO request held past its lookup while its session gives the FIFO back and another takes it
# over: it leaves the next owner's FIFO alone.
qx_threaded_test(fpga_session "FifoGiveBackTest.*")
# The device core's gate and operation counts against requests and nested entries, closes against
# outstanding requests, the bus workers and a node kept while its lock is held, the stop sequence.
qx_threaded_test(device "*")
# A close and a stop against the last release held before the drained event's lock, in rounds.
qx_threaded_test(device "DeviceCoreTest.*LastRelease*" 20)
# A stop against the shutdown thread's handler call (held at its worst point, and forty rounds in
# two tests): two entries.
qx_threaded_test(device_core "DeviceTest.AStopWaits*:DeviceTest.FortyShutdowns*" 1 2)
# A stop against a session closing inside a list-mode listener (held there).
qx_threaded_test(device_core "StopRaceTest.*")
# A shutdown while the shutdown thread is held reading the first one's cause and a reset sets the
# interrupts up again: the thread's later wake-up for it leaves the shutdown source on.
qx_threaded_test(device_core "DeviceTest.AShutdownWhoseCause*")
# The platform's transitions against requests in flight: a quiesce and a resume against a download
# held between its programming hooks, a stop or a power-down against requests waiting at a paused
# gate and against FPGA waits without a limit, and a reset or a recovery held between a stop's or a
# power-down's end of the waits and its quiesce while a wait begins on the new FPGA object.
qx_threaded_test(device_core "TransitionRaceTest.*:ReplacedBetweenTest.*" 1 2)
# A second shutdown while the shutdown thread returns from the first one's recovery (held there); a
# shutdown while the device is stopped, met by the start.
qx_threaded_test(device_core "LifecycleTest.TwoShutdownsInARowAreBothRecovered:LifecycleTest.AShutdownWhileStopped*")
# Two FPGA clients: one waits without a limit while the other closes, releases or sends a flash
# request, then a stop, a power-down or a reset; a download that lifts its aborts during a reset's
# drain before a wait starts.
qx_threaded_test(device_core "TwoClientsWaitTest.*" 1 2)
# Three FPGA clients: a writer queued behind another, held once it got the writer mutex, while the
# third's wait without a limit starts (every kind of writer).
qx_threaded_test(device_core "QueuedWriterTest.*")
# One FPGA client's wait for FIFO data against its own release of bytes, stop, unlock, deploy,
# release, unreserve or close on another thread; its request held past its lookup while it gives the
# FIFO back and another client takes it over, then its close.
qx_threaded_test(device_core "OwnFifoWaitTest.*:OwnFifoGiveBackTest.*")
# The close of a session of an earlier start against the next start, held at points of its rebuild.
qx_threaded_test(device_core "StartRaceTest.*")
# The close of a session a power cycle made invalid against a reset that replaces the FPGA object.
qx_threaded_test(device_core "ClaimsTest.AnInvalidSessionsCloseAgainstAReset")
# FPGA shutdowns during personality downloads: the board runs the rings' words as they are stored.
qx_threaded_test(device_core "PersonalityDownloadShutdowns.*" 1 4)
# The rest of the device object's tests, without the allocation-failure sweep (single-threaded, and
# the longest program under this sanitizer).
# Each of these starts the board through all four stages: four entries keep each short; the add/remove cycles (no threads of their own) run in the other trees.
qx_threaded_test(device_core "DeviceTest.*-DeviceTest.AStopWaits*:DeviceTest.FortyShutdowns*:DeviceTest.AShutdownWhoseCause*:DeviceTest.EachResourceFailingInTurn:DeviceTest.TwentyAddRemoveCycles*" 1 4)
# The entry guard against a paused gate and the ioctl mutex, nested entries during a transition.
qx_threaded_test(request_interface "*")
# FPGA-session requests: configure, download and a reset's drain on threads through the interface.
qx_threaded_test(fpga_requests "RequestPathTest.*")
# On the started device: requests that wait out its reset, and configure, download, VISA and the
# device's own reset on four threads.
qx_threaded_test(fpga_requests "FpgaRequestsOnTheDevice.RequestsWaitingOutAResetFindTheirSessionsStale")
qx_threaded_test(fpga_requests "FpgaRequestsOnTheDevice.ConfigureDownloadVisaAndTheDevicesResetNeverDeadlock")
# A refused configure or download beside the holder's interrupt wait without a limit.
qx_threaded_test(fpga_requests "PersonalityRefusalsTest.ARequestThePolicyRefusesLeavesTheHoldersWait")
# Another client's opens of the running personality and its releases, and its refused requests,
# beside the holder's DMA loopback: the holder streaming or recycling its FIFOs on its own thread, or
# its waits on threads, a second session of its client closing during the open.
qx_threaded_test(fpga_requests "OpenBesideHolderTest.*-OpenBesideHolderTest.EveryFailedCall*")
# Two clients on threads, one losing every third answer of its opens, claims and give-backs and
# asking again, the other answered whole.
qx_threaded_test(fpga_requests "LostAnswerTest.TwoClientsOneLosingEveryThirdAnswer")
# A close on another thread as a request whose answer is lost lets go of its session, and a quiesce
# that pauses the gate on another thread while a request runs: the take-back comes first.
qx_threaded_test(fpga_requests "LostAnswerTest.ACloseAsALostRequestLetsGoFindsItsTakeBackDone:PausedAnswerTest.*")
# Two threads of one client on a FIFO, each request held past its lookup, once it acted or before
# its take-back or its unreserve's drop, its answer delivered or lost, then another client's lookup:
# ten entries, each a few of the FIFO's states and first requests.
qx_threaded_test(fpga_requests "States/SiblingFifoShard.*" 1 10)
# A configure's early answer beside a reader inside, after the holder's own download (its check or
# its load failed), and against a reset or a stop while it holds readers off.
qx_threaded_test(fpga_requests "RefusalBesideReadersTest.AGoodOpenBesideAHoldersSignatureReadGoesAhead:RefusalBesideReadersTest.AnImageTheHolderLoadedIsJudgedByItsOwnSignature:RefusalBesideReadersTest.AHolderWhoseImageNoOpenReadKeepsItsWaitBesideARefusedConfigure:RefusalBesideReadersTest.AResetOrAStopWhileAConfigureHoldsReadersOff:SignatureInTurnTest.ReadersOnThreadsBesideFailedLoadsAndOpens")
# VISA requests on several sessions' threads, against rounds of quiesce, stop and start; a block held
# between two pieces while another client's read, a reset, a quiesce and its resume or a last
# finalize comes in.
qx_threaded_test(raw_access "VisaTest.RequestsAcrossStopAndStart:VisaTest.ServedInEveryDeviceState:VisaTest.AGibibyteBlock*:VisaTest.ALastFinalizeBetween*:VisaTest.AQuiesceAndItsResume*" 1 2)
# Activity listeners against their removal on other threads (held inside a call).
qx_threaded_test(platform "ActivityListenerTest.*")
# The tests' waits for a thread: a thread in one wait on its way to the wait a test names.
qx_threaded_test(platform "WaitHelpersTest.*")
# Two FPGA sessions: endpoint identifiers against another session's configure that replaces the
# endpoints (held inside their destruction, and in rounds); a wait after a refused configure.
qx_threaded_test(device_core "TwoClientsTest.*")
# A stream held inside a call into an endpoint while another client's reset unregisters the endpoints.
qx_threaded_test(device_core "StreamResetRaceTest.*")
# An instrument session's routing notifier closed by two of its client's threads at once, and opened
# and closed while another client's personality downloads demote every routing session.
qx_threaded_test(device_core "RoutingNotifierTest.*")
# Two clients on one engine's list: a direct commit held inside its request while the compiling
# client's two threads and the other client's list event wait for the mutex.
qx_threaded_test(session_families "TwoListClientsOnThreads.*")
# A compile whose applies reach the card: a direct apply held while its apply and another list's wait.
qx_threaded_test(session_families "AppliedRecordsOnThreads.*")
# A compile's programming that takes the PLL counter into its settling, held while another client's
# direct settled test and a compile of the other engine wait.
qx_threaded_test(session_families "SettlingPlacesOnThreads.*")
# Compiled initiates and refused compiled aborts beside another client's lists on the same engine.
qx_threaded_test(session_families "ListControlOnThreads.*")
# A client losing every third answer to its reservations, VISA uses and routes beside another kept whole.
qx_threaded_test(session_families "LostAnswersOnThreads.*")
# A client losing every third answer to its IQ and basecard configuration sets beside another's messages.
qx_threaded_test(session_families "LostConfigSetsOnThreads.*")
qx_threaded_test(listmode "ShadowViewOnThreads.*")
# The copy sweep's card-write counter: bus writes seen from the device's threads while the test's
# thread sends requests, lost answers among them, and the FPGA lock taken before the counter's own.
# The sweeps with their answers lost (a minute each here) run in the other trees.
qx_threaded_test(copy_sweep "CopySweep.ADeployWhoseAnswerIsLost*:CopySweep.ADspDeployWhoseAnswerIsLost*:CopySweep.AnIqSetThatIsLostOrRefused*:CopySweep.ABasecardSetThatIsLostOrRefused*")
# A client compiling the DAC gain over and over while another client's list of it plays on the board.
qx_threaded_test(session_families "CompileBesideAListOnThreads.*")
# A meter client configuring, starting and reading the three multimeters beside list clients that
# compile, play and end lists over their cards, transitions and answers lost on any thread.
qx_threaded_test(session_families "MetersBesideClientsOnThreads.*")
# Two compiles held open on the two engines beside a list client and a direct client, each judged by
# what the card holds after its plays and its writes that reach the card.
qx_threaded_test(session_families "CompilesBesideClientsOnThreads.*")
# The waits the platform's check lets begin under a mutex, held there while what ends them runs: a
# reset's or recovery's drain, the FPGA lock's writer (each kind) and readers backing off for one.
qx_threaded_test(device_core "WaitExceptionTest.*")
# A reset that could not build its FPGA object, beside a session's close and a client at the gate.
qx_threaded_test(device_core "TransientFailureTest.ACloseAndAClient*")
# A reader of a device property on another thread across stops and starts of an unchanged board.
qx_threaded_test(device_core "RedoStagesTest.AReaderAcrossStopsAndStartsAlwaysFindsTheSerialNumber")
