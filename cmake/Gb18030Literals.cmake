# Narrow string and character literals are code page 936 (GB18030) bytes, the form in which
# the program holds all of its text, whichever compiler builds it. GCC converts them itself
# (-fexec-charset=GB18030), and so does MSVC (/execution-charset:gb18030). Clang's narrow
# literals can only be UTF-8, so there every target of ours compiles a copy of the sources
# in the build tree, in which the non-ASCII text of each plain narrow literal is written as
# octal escapes of its GB18030 bytes (tools/gb18030_literals.h), made by a tool built from the
# program's own codec: the rule "GB18030, with 0x80 as the euro sign" has one home. The
# sources stay UTF-8 and readable; the copy's #line names the original, so diagnostics and
# debuggers show the file as written. Included once, from the top-level CMakeLists.txt.
#
# tarvo_gb18030_literals(target [AS_WRITTEN]), called by tarvo_target(), gives a target the
# literals' form and the folder its includes start from. AS_WRITTEN: the target compiles its
# sources as they are, under every compiler (the codec and the tool: they hold no non-ASCII
# literal, which the tool checks, and the tool is built from them).
include_guard(GLOBAL)

# MSVC itself, not clang-cl, which takes only UTF-8 too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID STREQUAL "MSVC")
  set(default compiler)
else()
  set(default copy)
endif()
set(TARVO_GB18030_LITERALS ${default} CACHE STRING
    "How narrow literals become GB18030 bytes: compiler (GCC, MSVC) or copy (any compiler)")
set_property(CACHE TARVO_GB18030_LITERALS PROPERTY STRINGS compiler copy)
if(TARVO_GB18030_LITERALS STREQUAL "compiler" AND NOT default STREQUAL "compiler")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER_ID} cannot compile narrow literals as GB18030: "
                      "TARVO_GB18030_LITERALS must be copy")
endif()
# A cross build cannot run a tool built for its target: it takes one built for this machine
# (`cmake --build <native build> --target tarvo-gb18030-literals`).
set(TARVO_GB18030_LITERALS_TOOL "" CACHE FILEPATH
    "tarvo-gb18030-literals built for the build machine, for a cross build that copies")
if(TARVO_GB18030_LITERALS STREQUAL "copy" AND CMAKE_CROSSCOMPILING
   AND NOT TARVO_GB18030_LITERALS_TOOL)
  message(FATAL_ERROR "A cross build with TARVO_GB18030_LITERALS=copy needs "
                      "TARVO_GB18030_LITERALS_TOOL")
endif()

set(TARVO_GB18030_COPY_DIR ${PROJECT_BINARY_DIR}/gb18030)
if(TARVO_GB18030_LITERALS STREQUAL "copy")
  set(TARVO_INCLUDE_ROOT ${TARVO_GB18030_COPY_DIR})
else()
  set(TARVO_INCLUDE_ROOT ${PROJECT_SOURCE_DIR})
endif()

function(tarvo_gb18030_literals target)
  cmake_parse_arguments(L "AS_WRITTEN" "" "" ${ARGN})
  if(L_AS_WRITTEN)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY TARVO_GB18030_AS_WRITTEN ${target})
  else()
    target_include_directories(${target} PUBLIC ${TARVO_INCLUDE_ROOT})
    set_property(GLOBAL APPEND PROPERTY TARVO_GB18030_TARGETS ${target})
  endif()
  if(TARVO_GB18030_LITERALS STREQUAL "copy")
    # GCC takes a file whose #line names another for a header, and warns of a class with a
    # member from an anonymous namespace as it would in a header: in a copy, falsely.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    return()
  endif()
  if(MSVC)
    target_compile_options(${target} PRIVATE /execution-charset:gb18030)
  else()
    target_compile_options(${target} PRIVATE -fexec-charset=GB18030)
  endif()
endfunction()

# `source` of `target` relative to the source folder where it is ours; empty where it is not
# (made in the build tree, a generator expression, not C++).
function(_tarvo_own_source source target out)
  set(${out} "" PARENT_SCOPE)
  if(source MATCHES "\\$<")
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
  cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source)
  if(in_source AND NOT in_build AND path MATCHES "\\.(cpp|h)$")
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
    set(${out} "${relative}" PARENT_SCOPE)
  endif()
endfunction()

# Run once every target is known, since some get sources after tarvo_target(): each target
# compiles the copies of its own sources, and every folder that holds one is copied whole,
# so that each header it includes is found in the copy.
function(_tarvo_gb18030_copy)
  get_property(targets GLOBAL PROPERTY TARVO_GB18030_TARGETS)
  get_property(as_written GLOBAL PROPERTY TARVO_GB18030_AS_WRITTEN)
  set(copy ${TARVO_GB18030_COPY_DIR})
  set(folders "")
  set(written_files "")
  foreach(target ${targets} ${as_written})
    get_target_property(sources ${target} SOURCES)
    set(compiled "")
    foreach(source ${sources})
      _tarvo_own_source("${source}" ${target} relative)
      if(relative)
        string(REGEX REPLACE "/.*" "" folder "${relative}")
        list(APPEND folders "${folder}")
        list(APPEND compiled "${copy}/${relative}")
        if(target IN_LIST as_written)
          list(APPEND written_files "${relative}")
        endif()
      else()
        list(APPEND compiled "${source}")
      endif()
    endforeach()
    if(target IN_LIST as_written)
      continue()
    endif()
    set_property(TARGET ${target} PROPERTY SOURCES "${compiled}")
    add_dependencies(${target} tarvo_gb18030_sources)
  endforeach()
  list(REMOVE_DUPLICATES folders)

  set(files "")
  foreach(folder ${folders})
    if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
           "${PROJECT_SOURCE_DIR}/${folder}/*.cpp" "${PROJECT_SOURCE_DIR}/${folder}/*.h")
      list(APPEND files ${found})
    else()
      list(APPEND files "${folder}")  # a source at the top of the tree
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)

  set(list_text "")
  set(originals "")
  set(copies "")
  foreach(relative ${files})
    if(relative IN_LIST written_files)
      string(APPEND list_text "=")
    endif()
    string(APPEND list_text "${relative}\n")
    list(APPEND originals "${PROJECT_SOURCE_DIR}/${relative}")
    list(APPEND copies "${copy}/${relative}")
  endforeach()
  set(list_file ${PROJECT_BINARY_DIR}/gb18030.list)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${list_text}" @ONLY)
  set(stamp ${PROJECT_BINARY_DIR}/gb18030.stamp)
  if(TARVO_GB18030_LITERALS_TOOL)
    set(tool ${TARVO_GB18030_LITERALS_TOOL})
  else()
    set(tool tarvo-gb18030-literals)
  endif()
  # One run for every file: a stamp, with the copies as byproducts, so that Ninja looks again
  # at what was rewritten and the Makefiles' other targets do not run the tool themselves.
  add_custom_command(OUTPUT ${stamp} BYPRODUCTS ${copies}
    COMMAND ${tool} ${PROJECT_SOURCE_DIR} ${copy} ${list_file} ${stamp}
    DEPENDS ${tool} ${list_file} ${originals}
    COMMENT "Copying the sources with their narrow literals as GB18030 bytes" VERBATIM)
  add_custom_target(tarvo_gb18030_sources DEPENDS ${stamp})
endfunction()

if(TARVO_GB18030_LITERALS STREQUAL "copy")
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _tarvo_gb18030_copy)
endif()
