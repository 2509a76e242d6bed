# qx_add_library(<name> [DIRS <folders relative to this one>] LIBS ...): one static library for one
# folder under src/. Its sources are the .cpp/.h files of the folders named (default: this folder
# alone, not its subfolders), so adding a class needs no edit here; LIBS names what it links.
# A folder named that holds texts/<os>/ (the room's user-visible texts for one operating system,
# QX_OS) brings this build's table along; the other systems' tables are left out.
function(qx_add_library name)
  cmake_parse_arguments(L "" "" "DIRS;LIBS" ${ARGN})
  if(NOT L_DIRS)
    set(L_DIRS .)
  endif()
  set(dirs)
  foreach(d ${L_DIRS})
    list(APPEND dirs ${d})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${d}/texts/${QX_OS})
      list(APPEND dirs ${d}/texts/${QX_OS})
    endif()
  endforeach()
  set(srcs)
  foreach(d ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.h
                                      ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.qrc)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "// ${name} has no sources yet\n")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC qx_buildconfig ${L_LIBS})
endfunction()

# qx_add_test(<name> SOURCES ... LIBS ... [GUI] [WEBENGINE] [LABELS ...] [OWN_DISPLAY "<Xvfb args>"])
#   Each test case runs in its own process with HOME and the XDG folders in a fresh temporary
#   directory (see tests/support/TestMain.cpp). GUI tests get a QApplication; WEBENGINE tests
#   are left out of the sanitizer build. OWN_DISPLAY (GUI tests): each test process starts a
#   private Xvfb with these arguments and runs on it (tests/support/OwnDisplay.h).
function(qx_add_test name)
  cmake_parse_arguments(T "GUI;WEBENGINE" "TIMEOUT;OWN_DISPLAY" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_OWN_DISPLAY)
    set(own ${CMAKE_CURRENT_BINARY_DIR}/${name}_own_display.cpp)
    file(CONFIGURE OUTPUT ${own} CONTENT
         "extern \"C\" const char* qx_test_own_display_arguments() { return \"@T_OWN_DISPLAY@\"; }\n")
    target_sources(${name} PRIVATE ${own})
  endif()
  set(main qx_test_main_core)
  set(labels ${T_LABELS})
  if(T_GUI OR T_WEBENGINE)
    set(main qx_test_main_gui)
    list(APPEND labels gui)
  endif()
  if(T_WEBENGINE)
    list(APPEND labels webengine)
  endif()
  # The tests of the libraries that run threads of their own go through ThreadSanitizer too:
  # label "tsan", and the target qx_tsan_tests builds them all (see tests/CMakeLists.txt).
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(area IN_LIST QX_TSAN_AREAS)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY QX_TSAN_TESTS ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(QX_TSAN)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3") # instrumented code runs several times slower
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${main})
  # gtest_discover_tests (CMake 3.25) splits every property value at ";" and drops empty ones, so
  # a property can carry one value only: the labels go as one label ("qx-gui-webengine"; select
  # with a regex such as -LE webengine), and the source and build folders reach the tests as
  # compile definitions of tests/support instead of an ENVIRONMENT list.
  list(PREPEND labels qx)
  list(JOIN labels "-" label)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt (tests/, bench/, fuzz/).
function(qx_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
