# Fuzz targets: one LLVMFuzzerTestOneInput program per entry point.
#
# Normal builds link each target with replay_main.cpp into fuzz_replay_<target> and register
# a test that runs it over corpus/<target>. Fuzz builds (-DORVANE_FUZZ=ON, CXX=afl-g++-fast,
# see scripts/fuzz.sh) link each target with AFL++'s libAFLDriver.a into fuzz_<target>.
option(ORVANE_FUZZ "Build the fuzz targets for AFL++ (CXX=afl-g++-fast)" OFF)
set(ORVANE_AFL_DRIVER "/usr/lib/afl/libAFLDriver.a" CACHE FILEPATH "AFL++'s LLVMFuzzerTestOneInput driver")

set(ORVANE_FUZZ_TARGETS parse_blp decode_blp png jpeg tiff gif bmp roundtrip)
set(ORVANE_FUZZ_DIR "${CMAKE_CURRENT_LIST_DIR}")

foreach(target ${ORVANE_FUZZ_TARGETS})
  if(ORVANE_FUZZ)
    add_executable(fuzz_${target} ${ORVANE_FUZZ_DIR}/${target}.cpp)
    target_link_libraries(fuzz_${target} PRIVATE orvane_static ${ORVANE_AFL_DRIVER})
  else()
    add_executable(fuzz_replay_${target} ${ORVANE_FUZZ_DIR}/${target}.cpp ${ORVANE_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(fuzz_replay_${target} PRIVATE orvane_static)
    add_test(NAME fuzz_replay_${target}
             COMMAND fuzz_replay_${target} ${ORVANE_FUZZ_DIR}/corpus/${target})
  endif()
endforeach()
