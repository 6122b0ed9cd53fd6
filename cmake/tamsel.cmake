# tamsel_library(folder [deps...]): one static library per subsystem folder,
# built from every .cpp in it. A nested folder (audio_codec) gives
# tamsel_audio_codec. A folder without sources yields an interface
# target so that dependants need not care whether it has code yet.
set(TAMSEL_LIBS "" CACHE INTERNAL "")

# Code compiled in batches, several files to one compiler run: each file
# parses the same headers and emits the same inline and template code
# again, a batch does it once (the sanitizer builds' largest cost on a
# small machine). File-local helpers of one library, the program or the
# windows then share a batch, so their names must differ within it. Off:
# one compiler run per file (quicker rebuilds while working on one file).
option(TAMSEL_UNITY "Compile the libraries, the windows and the programs in batches" ON)
set(TAMSEL_UNITY_BATCH 8 CACHE STRING "Files per compiler run with TAMSEL_UNITY")
# Files compiled on their own: a file-local name met another file's, or a
# class of a header has a member of a file-local type.
set(TAMSEL_UNITY_ALONE
  audio_codec/layer3_decode.cpp audio_codec/layer3_tables.cpp audio_codec/mpa_tables.cpp
  demux/program_gop.cpp demux_write/transport_patch.cpp demux_write/transport_trim.cpp
  demux_write/trim_es.cpp demux_write/trim_patch.cpp encode/enc_predict.cpp
  clips/clip_summary.cpp clips/settings.cpp foundation/audio_header.cpp foundation/bsfile.cpp
  mux/demux_job.cpp mux/tsmux.cpp ui/audio/equalizer_dlg.cpp ui/audio/lyrics_editor_dlg.cpp
  ui/tools/demux_dialog.cpp ui/tools/mux_dialog.cpp)

# tamsel_unity(target): the target's files in batches when TAMSEL_UNITY is on.
function(tamsel_unity target)
  if(TAMSEL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAMSEL_UNITY_BATCH})
    foreach(f IN LISTS TAMSEL_UNITY_ALONE)
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${f} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endfunction()

function(tamsel_library folder)
  string(REPLACE "/" "_" name ${folder})
  set(target tamsel_${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT TAMSEL_SIMD)
    list(FILTER srcs EXCLUDE REGEX "_(sse2|sse41|avx2|avx512)\\.cpp$")
  endif()
  # Sources over Qt form their own targets: no folder library links Qt.
  if(TAMSEL_QT_SOURCES)
    list(REMOVE_ITEM srcs ${TAMSEL_QT_SOURCES})
  endif()
  set(deps)
  foreach(d IN LISTS ARGN)
    string(REPLACE "/" "_" d ${d})
    list(APPEND deps tamsel_${d})
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
    tamsel_unity(${target})
    # SIMD kernels carry their own target attributes; files named *_avx2.cpp
    # or *_sse2.cpp are built with the matching flags only.
    foreach(s IN LISTS srcs)
      if(s MATCHES "_avx512\\.cpp$")
        set_source_files_properties(${s} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512bw;-mavx512dq;-mavx512vl;-mavx2;-mfma")
      elseif(s MATCHES "_avx2\\.cpp$")
        set_source_files_properties(${s} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
      elseif(s MATCHES "_sse41\\.cpp$")
        set_source_files_properties(${s} PROPERTIES COMPILE_OPTIONS "-msse4.1")
      elseif(s MATCHES "_sse2\\.cpp$")
        set_source_files_properties(${s} PROPERTIES COMPILE_OPTIONS "-msse2")
      endif()
    endforeach()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()
  find_package(Threads REQUIRED)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE Threads::Threads)
  else()
    target_link_libraries(${target} PUBLIC Threads::Threads)
  endif()
  set(TAMSEL_LIBS ${TAMSEL_LIBS} ${target} CACHE INTERNAL "")
endfunction()

# tamsel_driver_code(target): the target drives the libraries (tests,
# widgets, harnesses) and takes TAMSEL_DRIVER_OPT when it is set.
function(tamsel_driver_code target)
  if(TAMSEL_DRIVER_OPT)
    target_compile_options(${target} PRIVATE ${TAMSEL_DRIVER_OPT})
  endif()
endfunction()
