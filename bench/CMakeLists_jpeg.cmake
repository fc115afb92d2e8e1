# JPEG decode benchmark: velmora's reader against libjpeg alone, same file, same
# run. Include from bench/CMakeLists.txt; the inputs are made at run time by
# ImageMagick's convert from the shared benchmark photo.
find_package(benchmark REQUIRED)
add_executable(bench_jpeg ${CMAKE_CURRENT_LIST_DIR}/bench_jpeg.cpp)
target_link_libraries(bench_jpeg PRIVATE velmora_core benchmark::benchmark)
target_compile_definitions(bench_jpeg PRIVATE
  VELMORA_BENCH_INPUTS="${CMAKE_SOURCE_DIR}/../shared/bench-inputs")
