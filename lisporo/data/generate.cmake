# Makes the seven data files of lisporo_data in OUT, from the cache when they were made before.
#   cmake -DCACHE_ROOT=... -DOUT=... -DKEY=... -DBUILD_DICTIONARIES=... -DTRAIN_TAGGER=...
#         -DCMUDICT=... -DBROWN=... -DFESTIVAL=... -DWORDS_US=... -DWORDS_US_LARGE=...
#         -DWORDS_GB=... -DWORDS_GB_LARGE=... -P generate.cmake
# KEY is the cache key CMakeLists.txt computed from the sources' versions and the tools' sources.
set(_files us_gold.json us_silver.json gb_gold.json gb_silver.json weights.json classes.txt tags.json)

set(_key "${KEY}")
set(_dir "${CACHE_ROOT}/${_key}")

if(NOT EXISTS "${_dir}/.ok")
  if(NOT BUILD_DICTIONARIES OR NOT TRAIN_TAGGER)
    # Configured while the cache held this key; it has gone since.
    message(FATAL_ERROR "G2P data ${_key} is no longer in ${CACHE_ROOT}: run cmake again to rebuild it")
  endif()
  foreach(_src CMUDICT BROWN FESTIVAL WORDS_US WORDS_US_LARGE WORDS_GB WORDS_GB_LARGE)
    if(NOT EXISTS "${${_src}}")
      message(FATAL_ERROR "Missing data source ${${_src}}; run scripts/install-deps.sh")
    endif()
  endforeach()
  # Built in a private directory and renamed into place: other checkouts may build the same key.
  string(RANDOM LENGTH 8 _rnd)
  set(_tmp "${CACHE_ROOT}/.tmp-${_key}-${_rnd}")
  file(REMOVE_RECURSE "${_tmp}")
  file(MAKE_DIRECTORY "${_tmp}")
  execute_process(
    COMMAND "${BUILD_DICTIONARIES}" --cmudict "${CMUDICT}" --festival "${FESTIVAL}"
            --us "${WORDS_US}" --us-large "${WORDS_US_LARGE}"
            --gb "${WORDS_GB}" --gb-large "${WORDS_GB_LARGE}" --out "${_tmp}"
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    file(REMOVE_RECURSE "${_tmp}")
    message(FATAL_ERROR "build_dictionaries failed (${_rc})")
  endif()
  execute_process(COMMAND "${TRAIN_TAGGER}" --brown "${BROWN}" --out "${_tmp}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    file(REMOVE_RECURSE "${_tmp}")
    message(FATAL_ERROR "train_tagger failed (${_rc})")
  endif()
  file(TOUCH "${_tmp}/.ok")
  file(RENAME "${_tmp}" "${_dir}" RESULT _mv)
  file(REMOVE_RECURSE "${_tmp}")
  if(NOT EXISTS "${_dir}/.ok")
    message(FATAL_ERROR "could not store the data in ${_dir}: ${_mv}")
  endif()
endif()

file(MAKE_DIRECTORY "${OUT}")
foreach(_f IN LISTS _files ITEMS tagger_report.txt)
  file(REMOVE "${OUT}/${_f}")
  file(CREATE_LINK "${_dir}/${_f}" "${OUT}/${_f}" COPY_ON_ERROR)
endforeach()
file(READ "${_dir}/tagger_report.txt" _report)
message(STATUS "G2P data ${_key}: ${_report}")
# Written last: the build waits on this file, and its text changes with the data.
file(WRITE "${OUT}/data_key.h.tmp" "#define LISPORO_DATA_KEY \"${_key}\"\n")
file(RENAME "${OUT}/data_key.h.tmp" "${OUT}/data_key.h")
