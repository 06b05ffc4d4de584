# Debian ships mbed TLS without a CMake package: find the headers and the
# three libraries by hand and offer them as imported targets.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto)
find_library(MBEDX509_LIBRARY mbedx509)
find_library(MBEDTLS_LIBRARY mbedtls)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MbedTLS DEFAULT_MSG
  MBEDTLS_INCLUDE_DIR MBEDCRYPTO_LIBRARY MBEDX509_LIBRARY MBEDTLS_LIBRARY)

# The static archives (libmbedtls-dev ships them) serve programs that are
# linked fully statically: such a program sets its property
# MBEDTLS_LINK_STATIC, and every MbedTLS:: target it uses, directly or
# through other libraries, then names the archive instead of the shared one.
find_library(MBEDCRYPTO_STATIC_LIBRARY libmbedcrypto.a)
find_library(MBEDX509_STATIC_LIBRARY libmbedx509.a)
find_library(MBEDTLS_STATIC_LIBRARY libmbedtls.a)
if(MBEDCRYPTO_STATIC_LIBRARY AND MBEDX509_STATIC_LIBRARY AND MBEDTLS_STATIC_LIBRARY)
  set(MbedTLS_STATIC_FOUND TRUE)
else()
  set(MbedTLS_STATIC_FOUND FALSE)
endif()

if(MbedTLS_FOUND)
  foreach(lib IN ITEMS crypto x509 tls)
    string(TOUPPER "MBED${lib}" var)
    if(lib STREQUAL "tls")
      set(var MBEDTLS)
    endif()
    if(NOT TARGET MbedTLS::mbed${lib})
      add_library(MbedTLS::mbed${lib} INTERFACE IMPORTED)
      set_target_properties(MbedTLS::mbed${lib} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${MBEDTLS_INCLUDE_DIR}")
      if(MbedTLS_STATIC_FOUND)
        set_target_properties(MbedTLS::mbed${lib} PROPERTIES INTERFACE_LINK_LIBRARIES
          "$<IF:$<BOOL:$<TARGET_PROPERTY:MBEDTLS_LINK_STATIC>>,${${var}_STATIC_LIBRARY},${${var}_LIBRARY}>")
      else()
        set_target_properties(MbedTLS::mbed${lib} PROPERTIES INTERFACE_LINK_LIBRARIES "${${var}_LIBRARY}")
      endif()
    endif()
  endforeach()
  set_property(TARGET MbedTLS::mbedx509 APPEND PROPERTY INTERFACE_LINK_LIBRARIES MbedTLS::mbedcrypto)
  set_property(TARGET MbedTLS::mbedtls APPEND PROPERTY INTERFACE_LINK_LIBRARIES MbedTLS::mbedx509)
endif()
mark_as_advanced(MBEDTLS_INCLUDE_DIR MBEDCRYPTO_LIBRARY MBEDX509_LIBRARY MBEDTLS_LIBRARY
  MBEDCRYPTO_STATIC_LIBRARY MBEDX509_STATIC_LIBRARY MBEDTLS_STATIC_LIBRARY)
