# This folder's tests derive from the driver's polymorphic classes: built without type
# information, as the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# Long under the sanitizers (every start loads the built-in image): 14 ctest entries, run side by
# side. Tests go to entries by their index modulo the count; 14 keeps the longest (the transitions
# against a wait without a limit, the add/remove cycles, the two halves of the forty shutdowns) in
# entries of their own. A test added before them moves them: check the entries' times under ASan.
set(QX_TEST_SHARDS 14)
# The stage redo tests (each adds the board many times, with a stage failed) and the partition
# tokens' tests (each adds it many times, with a start failed) run in entries of their own: they
# come after the longest above and would otherwise share their entries.
set(QX_TEST_APART "RedoStagesTest.*:PartitionTokensTest.*")
set(QX_TEST_APART_SHARDS 4)
# Personality downloads build their bitfiles with the image tool.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
# Eight files at a time: the order the tests register in (which places them in the entries above)
# follows the unity sources.
set_target_properties(${QX_TEST_TARGET} PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
