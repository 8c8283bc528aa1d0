# The test zq_as_subproject: configures the project here (SOURCE) in BINARY,
# emptied first, with zq from ZQ_SOURCE_DIR, builds all of it on JOBS
# threads, and runs its tests.
#
#   cmake -DSOURCE=DIR -DBINARY=DIR -DZQ_SOURCE_DIR=DIR -DGENERATOR=NAME
#         -DCXX=COMPILER -DCTEST=CTEST -DJOBS=N -P build_and_test.cmake
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
          -DZQ_SOURCE_DIR=${ZQ_SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CXX}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --parallel ${JOBS}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CTEST} --test-dir ${BINARY} --output-on-failure
                COMMAND_ERROR_IS_FATAL ANY)
