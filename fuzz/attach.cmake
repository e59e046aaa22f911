# Adds the fuzz targets to a build whose root CMakeLists.txt does not add fuzz/ itself:
#   cmake -DCMAKE_PROJECT_INCLUDE=<source>/fuzz/attach.cmake ...
# Deferred to the end of the root directory, once the library targets exist.
get_filename_component(orvane_fuzz_here "${CMAKE_PROJECT_INCLUDE}" DIRECTORY)
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL include "${orvane_fuzz_here}/targets.cmake")
