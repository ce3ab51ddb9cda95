# cmake -DPACKAGE_DIR=... -DBUILD_DIR=... -DGENERATOR=... -DCXX_COMPILER=... [-DLAUNCHER=ccache] -P build_alone.cmake
# Configures the package as a project of its own, builds it with its tests and runs them.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

set(configure ${CMAKE_COMMAND} -S ${PACKAGE_DIR} -B ${BUILD_DIR} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Debug
              -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(LAUNCHER)
  list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run(${configure})
# Two jobs: the suite runs this beside its other tests.
run(${CMAKE_COMMAND} --build ${BUILD_DIR} -j 2)
run(${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} --output-on-failure)
