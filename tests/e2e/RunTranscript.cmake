# Runs one velmora-host script against a program and compares the transcript
# with the expected one, exactly.
#
#   cmake -DHOST=... -DPROGRAM=... -DBANNER=... -DSCRIPT=x.m -DEXPECTED=x.out
#         [-DLAUNCHER=emulator] [-DVARIANT=i386] [-DREGENERATE=ON] -DWORK=dir
#         -P RunTranscript.cmake
#
# PROGRAM is the command that starts the program; LAUNCHER, when set, runs
# velmora-host itself (an emulator for another word size).
# The script names the program as @PROGRAM@; in the transcript the program's
# path reads @PROGRAM@ again and a line holding just the expected banner reads
# @BANNER@, so one transcript serves every build. With VARIANT set, x.VARIANT.out
# is expected instead when it exists (results that differ between builds).
# REGENERATE writes the transcript instead of comparing (for a VARIANT, only
# where it differs from x.out).
cmake_minimum_required(VERSION 3.16)

foreach(required HOST PROGRAM BANNER SCRIPT EXPECTED WORK)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "RunTranscript.cmake needs -D${required}=...")
  endif()
endforeach()

get_filename_component(name ${SCRIPT} NAME_WE)
set(variant_expected "")
if(VARIANT)
  string(REGEX REPLACE "\\.out$" ".${VARIANT}.out" variant_expected ${EXPECTED})
endif()

file(READ ${SCRIPT} script_text)
string(REPLACE "@PROGRAM@" "${PROGRAM}" script_text "${script_text}")
file(MAKE_DIRECTORY ${WORK})
set(prepared ${WORK}/${name}.m)
file(WRITE ${prepared} "${script_text}")

execute_process(
  COMMAND ${LAUNCHER} ${HOST} -echo -timeout 30 ${prepared}
  OUTPUT_VARIABLE transcript
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 300)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "velmora-host ended with ${status}\n${errors}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "velmora-host wrote to standard error:\n${errors}")
endif()
string(REPLACE "${PROGRAM}" "@PROGRAM@" transcript "${transcript}")
string(REPLACE "\n${BANNER}\n" "\n@BANNER@\n" transcript "\n${transcript}")
string(SUBSTRING "${transcript}" 1 -1 transcript)

if(REGENERATE)
  if(VARIANT)
    file(READ ${EXPECTED} base)
    if(transcript STREQUAL base)
      file(REMOVE ${variant_expected})
    else()
      file(WRITE ${variant_expected} "${transcript}")
      message(STATUS "wrote ${variant_expected}")
    endif()
  else()
    file(WRITE ${EXPECTED} "${transcript}")
    message(STATUS "wrote ${EXPECTED}")
  endif()
  return()
endif()

if(variant_expected AND EXISTS ${variant_expected})
  set(EXPECTED ${variant_expected})
endif()
if(NOT EXISTS ${EXPECTED})
  file(WRITE ${WORK}/${name}.actual "${transcript}")
  message(FATAL_ERROR "no expected transcript ${EXPECTED}; this run's is ${WORK}/${name}.actual")
endif()
file(READ ${EXPECTED} expected)
if(NOT transcript STREQUAL expected)
  set(actual ${WORK}/${name}.actual)
  file(WRITE ${actual} "${transcript}")
  execute_process(COMMAND diff -u ${EXPECTED} ${actual} OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "transcript differs from ${EXPECTED}:\n${difference}")
endif()
