# The console player's end picture is the same on every build: a small card
# from the generator, its first recording played to the end by the player,
# and the PNG it saves compared with the one the Linux build saves (the
# generator and the decoder are deterministic, FFmpeg of the same release).
# cmake -DEMULATOR=... -DSAMPLECARD=... -DPLAYER=... -DWORK=... -P player_end_picture.cmake
cmake_minimum_required(VERSION 3.25)
set(_expected 88d961d0227718152049e1ab9f90c61bc57af4d866216d9a69b57c93f5a73a26)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)
execute_process(COMMAND ${EMULATOR} ${SAMPLECARD} --seconds 2 --files 1 --size 176x144 card
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _result OUTPUT_QUIET)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "the sample card was not written (${_result})")
endif()
execute_process(COMMAND ${EMULATOR} ${PLAYER} --size 176x144 --out out card/2011-03-01/F10000000N100.asf
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _result OUTPUT_QUIET)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "the player failed (${_result})")
endif()
if(NOT EXISTS ${WORK}/out/picture-end.png)
  message(FATAL_ERROR "the player saved no end picture")
endif()
file(SHA256 ${WORK}/out/picture-end.png _hash)
if(NOT _hash STREQUAL _expected)
  message(FATAL_ERROR "the end picture differs from the Linux build's: ${_hash}")
endif()
file(REMOVE_RECURSE ${WORK})
