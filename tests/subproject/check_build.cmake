# Run by the test installs_only_its_own: the project's build BUILD (all of
# it) holds none of zq's programs, and its `cmake --install` to PREFIX
# installs the project's own program alone.
#
#   cmake -DBUILD=DIR -DPREFIX=DIR -P check_build.cmake
foreach(program zq_full zq_partial zq)
  if(EXISTS ${BUILD}/zq/${program})
    message(FATAL_ERROR "the project's all built zq's ${program}")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX}
     ${PREFIX}/*)
if(NOT installed STREQUAL "bin/zq_answers")
  message(FATAL_ERROR "cmake --install installed: ${installed}")
endif()
