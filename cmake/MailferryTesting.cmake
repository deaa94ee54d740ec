# mailferry_add_test(NAME SOURCES <files> LIBS <targets> [LOCKS <resources>])
# Builds one QtTest executable and registers it with CTest. A test that must
# use a fixed path on the machine names it in LOCKS so that CTest never runs
# two such tests at once.
function(mailferry_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LOCKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE
        MAILFERRY_FIXTURES_DIR="${MAILFERRY_FIXTURES_DIR}"
        MAILFERRY_BIN_DIR="${MAILFERRY_BIN_DIR}"
        MAILFERRY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    mailferry_test_environment(${name} "")
    # The folder of tests/ it is in (engine, convert, ...; tests/engine/mime
    # is engine), as its label and in the list of tests the tsan preset
    # builds (see tests/CMakeLists.txt).
    file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" area "${area}")
    set_tests_properties(${name} PROPERTIES LABELS ${area})
    set_property(GLOBAL APPEND PROPERTY MAILFERRY_TESTS_${area} ${name})
    if(ARG_LOCKS)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_LOCKS}")
    endif()
endfunction()

# mailferry_add_test_run(NAME EXECUTABLE <test target> ENVIRONMENT <VAR=value>...)
# Registers one more run of a test executable, under its own name and with
# a home folder of its own, in the environment of every test plus the
# variables given (a scale factor, for one).
function(mailferry_add_test_run name)
    cmake_parse_arguments(ARG "" "EXECUTABLE" "ENVIRONMENT" ${ARGN})
    add_test(NAME ${name} COMMAND ${ARG_EXECUTABLE})
    mailferry_test_environment(${name} "${ARG_ENVIRONMENT}")
endfunction()

function(mailferry_test_environment name extra)
    # Each test has a home folder of its own: the settings store of test mode
    # lives in $HOME/.qttest/config, and tests run in parallel.
    set(home ${CMAKE_CURRENT_BINARY_DIR}/home/${name})
    file(MAKE_DIRECTORY ${home})
    # MAILFERRY_UPDATE_URL=none keeps every window's start-up update check
    # away from the network; the update tests set their own. The update
    # folder is the test's own too, never the shared one under /var/tmp, and
    # so is the folder of the fixed-name files (browser captures, agreement
    # marker) that otherwise lie in /var/tmp.
    file(MAKE_DIRECTORY ${home}/tmp)
    set(environment "HOME=${home};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;MAILFERRY_UPDATE_URL=none;MAILFERRY_UPDATE_DIR=${home}/update;MAILFERRY_TMP_DIR=${home}/tmp")
    list(APPEND environment ${extra})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
endfunction()
