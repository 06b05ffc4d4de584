# Debian ships mbed TLS without a CMake package: find the headers and the
# three libraries by hand and offer them as imported targets.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto)
find_library(MBEDX509_LIBRARY mbedx509)
find_library(MBEDTLS_LIBRARY mbedtls)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MbedTLS DEFAULT_MSG
  MBEDTLS_INCLUDE_DIR MBEDCRYPTO_LIBRARY MBEDX509_LIBRARY MBEDTLS_LIBRARY)

if(MbedTLS_FOUND)
  foreach(lib IN ITEMS crypto x509 tls)
    string(TOUPPER "MBED${lib}_LIBRARY" var)
    if(lib STREQUAL "tls")
      set(var MBEDTLS_LIBRARY)
    endif()
    if(NOT TARGET MbedTLS::mbed${lib})
      add_library(MbedTLS::mbed${lib} UNKNOWN IMPORTED)
      set_target_properties(MbedTLS::mbed${lib} PROPERTIES
        IMPORTED_LOCATION "${${var}}"
        INTERFACE_INCLUDE_DIRECTORIES "${MBEDTLS_INCLUDE_DIR}")
    endif()
  endforeach()
  set_property(TARGET MbedTLS::mbedx509 APPEND PROPERTY INTERFACE_LINK_LIBRARIES MbedTLS::mbedcrypto)
  set_property(TARGET MbedTLS::mbedtls APPEND PROPERTY INTERFACE_LINK_LIBRARIES MbedTLS::mbedx509)
endif()
mark_as_advanced(MBEDTLS_INCLUDE_DIR MBEDCRYPTO_LIBRARY MBEDX509_LIBRARY MBEDTLS_LIBRARY)
