# Lists the test suites of a test executable (after each build of it) and writes the CTest
# script that runs each suite as one test: EXECUTABLE, OUTPUT, WORKING_DIRECTORY, TIMEOUT,
# SUPPRESSIONS, the leak suppressions added to LeakSanitizer's options, and X_SUITES, the
# suites that start an X server (joined by '|'), which get the label x.
# The listing alone ends the program: a library's locale it keeps is left out there too.
if(DEFINED ENV{LSAN_OPTIONS} AND NOT "$ENV{LSAN_OPTIONS}" STREQUAL "")
    set(ENV{LSAN_OPTIONS} "$ENV{LSAN_OPTIONS}:suppressions=\"${SUPPRESSIONS}\"")
else()
    set(ENV{LSAN_OPTIONS} "suppressions=\"${SUPPRESSIONS}\"")
endif()
execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 300)
if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${EXECUTABLE} could not list its tests (${status}):\n${listing}${errors}")
endif()

string(REPLACE "|" ";" X_SUITES "${X_SUITES}")
set(script "")
set(suites 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    # A suite's line is its name and a dot (typed suites add a comment); its tests follow indented.
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
        set(suite "${CMAKE_MATCH_1}")
        set(labels "")
        list(FIND X_SUITES "${suite}" x_at)
        if(NOT x_at EQUAL -1)
            set(labels " LABELS x")
        endif()
        string(APPEND script
            "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] "
            "TIMEOUT ${TIMEOUT} ENVIRONMENT_MODIFICATION "
            "[==[LSAN_OPTIONS=path_list_append:suppressions=\"${SUPPRESSIONS}\"]==]${labels})\n")
        math(EXPR suites "${suites} + 1")
    endif()
endforeach()
if(suites EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${EXECUTABLE} lists no test suites:\n${listing}")
endif()
file(WRITE ${OUTPUT} "${script}")
