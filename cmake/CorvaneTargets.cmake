# Build helpers shared by every folder.

set(CORVANE_WARNINGS -Wall -Wextra -Wformat=2 -Werror=format-security -Wno-missing-field-initializers)
if(CORVANE_WERROR)
  list(APPEND CORVANE_WARNINGS -Werror)
endif()

set(CORVANE_SANITIZE_FLAGS "")
if(CORVANE_SANITIZE)
  set(CORVANE_SANITIZE_FLAGS -fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer)
  if(CORVANE_SANITIZE MATCHES "undefined")
    list(APPEND CORVANE_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${CORVANE_SANITIZE_FLAGS})
  add_link_options(${CORVANE_SANITIZE_FLAGS})
endif()

# Compile settings of our own code (third-party headers come in as SYSTEM includes).
function(corvane_settings target)
  target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    CORVANE_VERSION="${PROJECT_VERSION}"
    CORVANE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    CORVANE_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    CORVANE_VERSION_PATCH=${PROJECT_VERSION_PATCH})
endfunction()

# corvane_library(<name> [DEPS targets...] [EXCLUDE regex])
# One library per subsystem folder: every .cpp below the folder, except the
# folders that hold program entry points (main/).
function(corvane_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # Match main/ below the folder only: the checkout itself may live in a "main" folder.
  set(kept "")
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    if(NOT rel MATCHES "(^|/)main/")
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(sources ${kept})
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    corvane_settings(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# corvane_program(<name> <sources...> DEPS targets...)
function(corvane_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  corvane_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # The exported hybrid-graphics symbols must stay visible.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# The subsystem libraries call each other both ways (the Engine creates the
# project, the project asks the Engine for uids), so programs and tests link
# them as one group that the linker rescans.
set(CORVANE_LIBRARIES corvane_platform corvane_foundation corvane_network corvane_engine
    corvane_project corvane_media corvane_render corvane_webapi corvane_service)

# The subsystem libraries that hold code, and those that only carry headers.
function(corvane_split_libraries static_out interface_out)
  set(static_libs "")
  set(interface_libs "")
  foreach(lib IN LISTS CORVANE_LIBRARIES)
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND static_libs ${lib})
    else()
      list(APPEND interface_libs ${lib})
    endif()
  endforeach()
  set(${static_out} ${static_libs} PARENT_SCOPE)
  set(${interface_out} ${interface_libs} PARENT_SCOPE)
endfunction()

function(corvane_link_all target)
  corvane_split_libraries(static_libs interface_libs)
  # A CMake link group refuses members that an interface library outside it
  # also pulls in, so the group is spelled out for the linker instead.
  target_link_libraries(${target} PRIVATE ${interface_libs})
  if(static_libs)
    target_link_libraries(${target} PRIVATE "-Wl,--start-group" ${static_libs} "-Wl,--end-group")
  endif()
endfunction()

# Tell CMake about the cycle as well: each upper library links the others, and
# the strongly connected set is repeated on the link line. Libraries that a
# later object drags in after the group then still find their callees.
function(corvane_tie_upper_libraries)
  set(upper "")
  foreach(lib corvane_engine corvane_project corvane_media corvane_render corvane_webapi)
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND upper ${lib})
    endif()
  endforeach()
  foreach(lib IN LISTS upper)
    set(others ${upper})
    list(REMOVE_ITEM others ${lib})
    target_link_libraries(${lib} PUBLIC ${others})
    set_property(TARGET ${lib} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
  endforeach()
endfunction()

# corvane_shared_core(<name>)
# One shared library holding every subsystem library whole, for the test
# programs. Linked statically, each of the hundred test programs would carry
# its own copy of the player (160 MB apiece under the sanitizers, 17 GB for
# the tree); against this library each is its test code alone. The programs
# we ship and the benchmarks still link the static libraries.
function(corvane_shared_core name)
  set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The code of this library comes whole from the subsystem libraries.\n")
  endif()
  add_library(${name} SHARED ${source})
  corvane_split_libraries(static_libs interface_libs)
  target_link_libraries(${name} PRIVATE "-Wl,--whole-archive" ${static_libs} "-Wl,--no-whole-archive")
  # What the subsystem headers include and what their code calls.
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC deps::fmt deps::json deps::threads deps::ffmpeg deps::portaudio
    deps::alsa deps::jack deps::jpeg deps::png deps::tinyxml2 deps::lz4 deps::glew deps::egl deps::gl
    deps::x11 deps::snappy deps::lzf deps::stb deps::glm deps::dl)
endfunction()
