# The suites' helpers (pseudo-terminals, programs, the PostgreSQL cluster), shared by the suites and by the
# benchmarks that start the same fixtures; included by whichever of tests/ and bench/ comes first.
if(NOT TARGET kasjer_testsupport)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    add_library(kasjer_testsupport STATIC
        "${CMAKE_CURRENT_LIST_DIR}/testsupport.cpp" "${CMAKE_CURRENT_LIST_DIR}/testsupport.h"
        "${CMAKE_CURRENT_LIST_DIR}/pgcluster.cpp" "${CMAKE_CURRENT_LIST_DIR}/pgcluster.h")
    target_link_libraries(kasjer_testsupport PUBLIC kasjer_core Qt6::Test)
    target_include_directories(kasjer_testsupport PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
    target_compile_definitions(kasjer_testsupport PUBLIC KASJER_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
endif()
