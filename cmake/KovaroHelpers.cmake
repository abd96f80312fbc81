# Adds the folder itself when it has a CMakeLists.txt, else each immediate sub-folder that has one.
function(kovaro_add_subdirectories dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# A GoogleTest executable registered with CTest; every test gets a time limit so a hang fails,
# and no test reaches the developer's own session bus (dock progress, notifications).
# Tests reach loopback servers directly and trust only what they say: no proxy or trust store of
# the machine's comes between.
set(KOVARODL_TEST_ROUTES
    "http_proxy=unset:;https_proxy=unset:;HTTPS_PROXY=unset:;no_proxy=unset:;NO_PROXY=unset:;SSL_CERT_FILE=unset:;SSL_CERT_DIR=unset:")

function(kovaro_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 180 ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=disabled:"
                       ENVIRONMENT_MODIFICATION "${KOVARODL_TEST_ROUTES}")
endfunction()

# Gives a floor's library an include root that shows only its own folders (paths relative to the
# repository root); a library sees what it links to as well, so a file that includes from a
# floor above its own fails to compile. The shapes of the paths stay those of the repository:
# #include "http/http_send.h".
function(kovaro_floor_includes target)
  set(root "${PROJECT_BINARY_DIR}/floors/${target}")
  foreach(dir IN LISTS ARGN)
    get_filename_component(parent "${root}/${dir}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${dir}" "${root}/${dir}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
