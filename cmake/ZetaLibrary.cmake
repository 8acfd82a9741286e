# zeta_library_headers(<target> <folder> PUBLIC <headers...> [HELPERS <executables...>])
# Gives a library two include roots in the build tree, both of links to headers under
# src/<folder>: its own sources see every header of the folder (and of subfolders that are not
# libraries of their own), and what links it sees only the PUBLIC ones. Include lines keep
# the form "<folder>/<header>". HELPERS are the library's own helper executables, which see
# what its sources see. Tests, benchmarks and fuzzers include from src directly.
function(zeta_library_headers target folder)
  cmake_parse_arguments(H "" "" "PUBLIC;HELPERS" ${ARGN})
  set(source "${PROJECT_SOURCE_DIR}/src/${folder}")
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  # Made afresh each time, so that a header taken off the list is no longer seen.
  file(REMOVE_RECURSE "${root}")

  file(GLOB_RECURSE own CONFIGURE_DEPENDS RELATIVE "${source}" "${source}/*.h")
  foreach(header IN LISTS own)
    # A subfolder with a CMakeLists.txt is another library.
    get_filename_component(dir "${header}" DIRECTORY)
    set(other FALSE)
    while(dir)
      if(EXISTS "${source}/${dir}/CMakeLists.txt")
        set(other TRUE)
      endif()
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    if(NOT other)
      get_filename_component(dir "${root}/private/${folder}/${header}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      file(CREATE_LINK "${source}/${header}" "${root}/private/${folder}/${header}" SYMBOLIC)
    endif()
  endforeach()

  file(MAKE_DIRECTORY "${root}/public/${folder}")
  foreach(header IN LISTS H_PUBLIC)
    if(NOT EXISTS "${source}/${header}")
      message(FATAL_ERROR "${target}: public header ${folder}/${header} does not exist")
    endif()
    file(CREATE_LINK "${source}/${header}" "${root}/public/${folder}/${header}" SYMBOLIC)
  endforeach()

  target_include_directories(${target} PUBLIC "${root}/public" PRIVATE "${root}/private")
  foreach(helper IN LISTS H_HELPERS)
    target_include_directories(${helper} PRIVATE "${root}/private")
  endforeach()
endfunction()

# zeta_assert_no_link(<target> <forbidden>)
# Fails the configure when <forbidden> is among what <target> links, directly or through the
# libraries it links.
function(zeta_assert_no_link target forbidden)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link STREQUAL forbidden)
        message(FATAL_ERROR "${target} links ${forbidden} (through ${current})")
      endif()
      list(APPEND pending ${link})
    endforeach()
  endwhile()
endfunction()

# zeta_precompile_headers(<target> [WIDGETS])
# Clang builds precompile the standard headers a library's files share, and with WIDGETS the
# Qt Widgets ones too: parsed once per library instead of once per file. GCC builds parse them
# in each file as before: GCC's precompiled headers cost more to read than they save, and that
# build keeps every file honest about its own includes.
function(zeta_precompile_headers target)
  cmake_parse_arguments(P "WIDGETS" "" "" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(headers <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory>
              <mutex> <optional> <string> <string_view> <thread> <vector>)
  if(P_WIDGETS)
    list(APPEND headers <QApplication> <QCheckBox> <QComboBox> <QFormLayout> <QHBoxLayout>
                        <QLabel> <QLineEdit> <QMainWindow> <QMessageBox> <QPushButton> <QTimer>
                        <QVBoxLayout> <QWidget>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
