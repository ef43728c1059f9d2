# A new empty folder for a case's files under TMPDIR (or /tmp), in out: the build folder is
# shared by every run of the same build, and two runs at once would write over each other.
# A TMPDIR whose path holds a ';' would be split as a list: the run's shared folder serves.
function(make_case_folder out)
    if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}" AND NOT "$ENV{TMPDIR}" MATCHES ";")
        set(base "$ENV{TMPDIR}")
    elseif(DEFINED ENV{QUARN_TEST_SHARED_FOLDER} AND IS_DIRECTORY "$ENV{QUARN_TEST_SHARED_FOLDER}")
        set(base "$ENV{QUARN_TEST_SHARED_FOLDER}")
    else()
        set(base "/tmp")
    endif()
    set(folder "")
    while(folder STREQUAL "" OR EXISTS "${folder}")
        string(RANDOM LENGTH 12 name)
        set(folder "${base}/quarn-case-${name}")
    endwhile()
    file(MAKE_DIRECTORY "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# The end every case script shares: with UPDATE set, actual becomes CASES/expected_file;
# otherwise it must equal it, and a difference is shown and fails the test with message.
function(compare_with_expected actual expected_file message)
    if(UPDATE)
        file(WRITE ${CASES}/${expected_file} "${actual}")
        return()
    endif()
    file(READ ${CASES}/${expected_file} expected)
    if(NOT actual STREQUAL expected)
        file(WRITE ${OUTPUT_DIR}/${expected_file}.actual "${actual}")
        execute_process(COMMAND diff -u ${CASES}/${expected_file} ${OUTPUT_DIR}/${expected_file}.actual)
        message(FATAL_ERROR "${message}")
    endif()
endfunction()
