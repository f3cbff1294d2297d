# One layout for every C++ file of the tree (.clang-format at the root). `cmake --build build --target format`
# rewrites them in place; the `format` test (run by ./kasjer test) fails naming each file that is not laid out
# that way.
find_program(KASJER_CLANG_FORMAT NAMES clang-format clang-format-14)
file(GLOB_RECURSE KASJER_FORMAT_FILES CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.h"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h"
    "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.h"
    "${CMAKE_CURRENT_SOURCE_DIR}/tools/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/tools/*.h")

if(KASJER_CLANG_FORMAT)
    add_custom_target(format
        COMMAND "${KASJER_CLANG_FORMAT}" -i --style=file ${KASJER_FORMAT_FILES}
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        COMMENT "Formatting the C++ files with clang-format"
        VERBATIM)
endif()

# The check runs where the sources are edited, not in the cross-built Windows suites.
if(KASJER_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
    if(KASJER_CLANG_FORMAT)
        add_test(NAME format
            COMMAND "${KASJER_CLANG_FORMAT}" --dry-run --Werror --style=file ${KASJER_FORMAT_FILES}
            WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    else()
        add_test(NAME format COMMAND "${CMAKE_COMMAND}" -E echo "clang-format is not installed")
        set_tests_properties(format PROPERTIES WILL_FAIL ON)
    endif()
endif()
