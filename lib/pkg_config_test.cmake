# The test zq_pkg_config: what pkg-config gives a program that links libzq,
# by the zq.pc of an install with libzq.so (PREFIXES/shared) and of one with
# libzq.a alone (PREFIXES/static), each in its LIBDIR/pkgconfig. libzq.so
# links the threads and the decompressors itself: with it, --libs names
# -lzq alone and --static --libs each of LIBS too; with libzq.a alone,
# --libs names them all. Both name the prefix where the file lies.
#
#   cmake -DPREFIXES=DIR -DLIBDIR=lib -DINCLUDEDIR=include
#         "-DLIBS=-pthread;-lz;..." -P pkg_config_test.cmake
#
# Exits 77 (skipped) where there is no pkg-config.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG)
  message("no pkg-config: zq.pc is not checked")
  cmake_language(EXIT 77)
endif()

# The flags that `pkg-config ARGS... zq` gives with the zq.pc of KIND, as a
# list.
function(pc_flags kind out)
  set(ENV{PKG_CONFIG_PATH} ${PREFIXES}/${kind}/${LIBDIR}/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} ${ARGN} zq
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${kind}: pkg-config ${ARGN} zq: ${error}")
  endif()
  list(JOIN ARGN " " args)
  message("${kind}: pkg-config ${args} zq: ${text}")
  separate_arguments(flags UNIX_COMMAND "${text}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# Fails unless FLAGS holds each of the flags that follow (IN), or none of
# them (OUT).
function(expect flags how what)
  foreach(flag ${ARGN})
    list(FIND flags ${flag} at)
    if(how STREQUAL "IN" AND at LESS 0)
      message(FATAL_ERROR "${what} lacks ${flag}: ${flags}")
    elseif(how STREQUAL "OUT" AND at GREATER_EQUAL 0)
      message(FATAL_ERROR "${what} names ${flag}: ${flags}")
    endif()
  endforeach()
endfunction()

pc_flags(shared libs --libs)
expect("${libs}" IN "with libzq.so, --libs" -lzq)
expect("${libs}" OUT "with libzq.so, --libs" ${LIBS})
pc_flags(shared libs --static --libs)
expect("${libs}" IN "with libzq.so, --static --libs" -lzq ${LIBS})
foreach(kind --libs "--static;--libs")
  pc_flags(static libs ${kind})
  expect("${libs}" IN "with libzq.a alone, ${kind}" -lzq ${LIBS})
endforeach()

foreach(kind shared static)
  get_filename_component(prefix ${PREFIXES}/${kind} ABSOLUTE)
  pc_flags(${kind} flags --cflags-only-I --libs-only-L)
  set(dirs ${flags})
  list(TRANSFORM dirs REPLACE "^-[IL]" "")
  set(seen)
  foreach(flag dir IN ZIP_LISTS flags dirs)
    get_filename_component(dir ${dir} ABSOLUTE)
    if(flag MATCHES "^-I")
      set(want ${prefix}/${INCLUDEDIR})
    else()
      set(want ${prefix}/${LIBDIR})
    endif()
    string(SUBSTRING ${flag} 0 2 how)
    list(APPEND seen ${how})
    if(NOT dir STREQUAL want)
      message(FATAL_ERROR "${kind}: ${flag}, not ${how}${want}")
    endif()
  endforeach()
  if(NOT seen STREQUAL "-I;-L")
    message(FATAL_ERROR "${kind}: ${flags}: not one -I and one -L")
  endif()
endforeach()
