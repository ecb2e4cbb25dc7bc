# jx_add_test(NAME SOURCES files... LIBS libs... [CASES cases...])
# A Qt Test executable registered with CTest. Widgets run on the offscreen
# platform, and every test gets its own HOME so nothing touches the user's.
# With CASES, each "function:row" given is a CTest test of its own
# (NAME.<row, other than letters and digits as underscores>) instead of the
# whole executable: for test functions whose rows together take longer than
# one test may. A case without a row may name several whole functions,
# separated by spaces, run by one program (NAME.<first function>): a short
# function does not pay a program's start of its own. Several "function:row"
# joined by "|" are run by one program too (NAME.<first row>_to_<last row>);
# jx_group_rows makes such cases from a list of rows.
# A test still running after JX_TEST_TIMEOUT seconds counts as hung.
set(JX_TEST_TIMEOUT 300 CACHE STRING "Seconds a test may run before it counts as hung")
# The folder the tests make their scratch folders in (TMPDIR). A device's files are written, synced and read back; on
# a disk that other work keeps busy those syncs took most of a volume test's time, so a memory file system with room
# to spare is taken where the machine has one, and the usual temporary folder otherwise.
set(jx_scratch_default "$ENV{TMPDIR}")
if(NOT jx_scratch_default)
  set(jx_scratch_default /tmp)
endif()
execute_process(COMMAND stat -f -c %T /dev/shm OUTPUT_VARIABLE jx_shm_type OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE jx_shm_status ERROR_QUIET)
execute_process(COMMAND df -Pk /dev/shm OUTPUT_VARIABLE jx_shm_df RESULT_VARIABLE jx_df_status ERROR_QUIET)
if(jx_shm_status EQUAL 0 AND jx_shm_type STREQUAL "tmpfs" AND jx_df_status EQUAL 0
   AND jx_shm_df MATCHES "\n[^ ]+ +[0-9]+ +[0-9]+ +([0-9]+)")
  if(CMAKE_MATCH_1 GREATER 2097152)
    set(jx_scratch_default /dev/shm)
  endif()
endif()
set(JX_TEST_TMPDIR "${jx_scratch_default}" CACHE PATH "Folder the tests make their scratch folders in")

# Blocks up to 32 MiB come from the heap, and up to 128 MiB of freed heap stays with the program: left to itself, the
# allocator handed each freed flash image (2 MiB) back to the system, and the next image, made for the next row or
# copied by the next command, faulted in every page again, most of a flash test's time on a busy virtual machine.
# Larger blocks are still mapped afresh, so that a memory check sees a buffer that grows with its input.
set(jx_test_allocator "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728")

# The ctest name of a case: its first row or function, and its last row when it runs several.
function(jx_case_name out case)
  if(case MATCHES ":")
    string(REPLACE "|" ";" rows "${case}")
  else()
    separate_arguments(functions UNIX_COMMAND "${case}")
    list(GET functions 0 rows)
  endif()
  list(GET rows 0 first)
  list(GET rows -1 last)
  string(REGEX REPLACE "^[^:]*:" "" name "${first}")
  if(NOT first STREQUAL last)
    # The last row without the words it shares with the first: "from 1 to 6", not "from 1 to ..., from 6".
    string(REGEX REPLACE "^[^:]*:" "" last "${last}")
    string(REPLACE " " ";" first_words "${name}")
    string(REPLACE " " ";" last_words "${last}")
    foreach(word IN LISTS first_words)
      list(LENGTH last_words left)
      if(left LESS_EQUAL 1)
        break()
      endif()
      list(GET last_words 0 next)
      if(NOT next STREQUAL word)
        break()
      endif()
      list(REMOVE_AT last_words 0)
    endforeach()
    list(JOIN last_words " " last)
    string(APPEND name " to ${last}")
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9]+" "_" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# jx_group_rows(OUT SIZE rows...): the "function:row" cases given, SIZE rows a case. A row costs a fraction of the
# program's start and set-up, so a table of short rows runs several rows a program.
function(jx_group_rows out size)
  set(groups)
  set(group)
  set(count 0)
  foreach(row IN LISTS ARGN)
    if(count EQUAL size)
      list(APPEND groups "${group}")
      set(group)
      set(count 0)
    endif()
    if(count EQUAL 0)
      set(group "${row}")
    else()
      string(APPEND group "|${row}")
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  if(count GREATER 0)
    list(APPEND groups "${group}")
  endif()
  set(${out} "${groups}" PARENT_SCOPE)
endfunction()

function(jx_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;CASES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
  set(tests)
  set(environment "JX_DEVICE_DATA_LOCK_FATAL=1;JX_DEVICE_DRIVE_FATAL=1;JX_WINDOW_THREAD_FATAL=1;QT_QPA_PLATFORM=offscreen;JX_RESOURCE_DIR=${PROJECT_BINARY_DIR}/Dorv/resources;TMPDIR=${JX_TEST_TMPDIR};${jx_test_allocator}")
  if(ARG_CASES)
    set(case_lines)
    foreach(case IN LISTS ARG_CASES)
      if(case MATCHES ":")
        string(REPLACE "|" ";" arguments "${case}")
        list(APPEND case_lines "${case}")
      else()
        separate_arguments(arguments UNIX_COMMAND "${case}")
        list(JOIN arguments " " line)
        list(APPEND case_lines "${line}")
      endif()
      jx_case_name(row "${case}")
      add_test(NAME ${name}.${row} COMMAND ${name} ${arguments})
      # A folder of its own: cases run side by side, and what one keeps in the user-data folder (flash backups,
      # dumps, write-back locks) is no other case's to find, wait for or trim.
      set_tests_properties(${name}.${row} PROPERTIES ENVIRONMENT "${environment};HOME=${CMAKE_CURRENT_BINARY_DIR}/home-${name}.${row}")
      list(APPEND tests ${name}.${row})
    endforeach()
    # A function or row added to the program but not to CASES would never run: one more test says so.
    list(JOIN case_lines "\n" case_lines)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.cases "${case_lines}\n")
    add_test(NAME ${name}.everyCaseListed COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${name}>
      -DCASES_FILE=${CMAKE_CURRENT_BINARY_DIR}/${name}.cases -P ${PROJECT_SOURCE_DIR}/cmake/JXCheckCases.cmake)
    set_tests_properties(${name}.everyCaseListed PROPERTIES ENVIRONMENT "${environment};HOME=${CMAKE_CURRENT_BINARY_DIR}/home-${name}")
    list(APPEND tests ${name}.everyCaseListed)
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment};HOME=${CMAKE_CURRENT_BINARY_DIR}/home-${name}")
    set(tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${JX_TEST_TIMEOUT})
endfunction()
