# This folder's tests derive from the driver's polymorphic classes: built without type
# information, as the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# Under the sanitizers the whole program takes longer than an entry should: it runs as ctest
# entries of a share of its tests each.
set(QX_TEST_SHARDS 4)
# Compiled on its own, so that the folder's unity batches stay as they were: two files of other
# batches declare the same names in anonymous namespaces.
set_source_files_properties(${dir}/list_settling_places_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
