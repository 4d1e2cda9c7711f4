# Included by the top-level CMakeLists.txt before any target is made, when
# SHOTGLAZE_FUZZ is on: with AFL++ installed, every target of the build is
# compiled with g++'s coverage instrumentation and linked with afl_edges.cc,
# which turns it into AFL's edge map (fuzz/CMakeLists.txt makes the targets).
set(SHOTGLAZE_AFL_DIR /usr/lib/afl CACHE PATH "Where AFL++ keeps afl-compiler-rt.o and libAFLDriver.a")
if(EXISTS ${SHOTGLAZE_AFL_DIR}/afl-compiler-rt.o AND EXISTS ${SHOTGLAZE_AFL_DIR}/libAFLDriver.a)
  set(SHOTGLAZE_HAVE_AFL ON)
  add_library(shotglaze_afl_edges STATIC ${CMAKE_CURRENT_LIST_DIR}/afl_edges.cc)
  target_compile_options(shotglaze_afl_edges PRIVATE -O2 -fno-sanitize=all)
  add_compile_options(-fsanitize-coverage=trace-pc)
  link_libraries(shotglaze_afl_edges)
else()
  set(SHOTGLAZE_HAVE_AFL OFF)
  message(STATUS "AFL++ not found in ${SHOTGLAZE_AFL_DIR}: fuzz targets only replay files")
endif()
