# SPDX-License-Identifier: MIT
# The Debian package python3-kavro: the Python module, for the interpreter
# that it was built for. Included by packaging/CMakeLists.txt before CPack.
if(TARGET kavro_python)
  kavro_package_docs(python3-kavro python)
  kavro_strip_notes(${KAVRO_PYTHON_INSTALL_DIR}/kavro/$<TARGET_FILE_NAME:kavro_python> python)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kavro)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  math(EXPR kavro_python_next "${kavro_python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${kavro_python_major}.${kavro_python_minor}), python3 (<< ${kavro_python_major}.${kavro_python_next})")
  string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION "base64 encoding and lenient decoding: the Python module\n"
                ${kavro_about} " The module\nkavro gives Python programs libkavro's codec, whole or a chunk at a time, "
                "with\nthe GIL released on large inputs.\n.\nThis package has the module for Python 3.")
endif()
