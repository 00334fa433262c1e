# The engine for other programs: the shared library libkorvella-unzip.so.1 (the engine's static
# libraries taken whole, nothing exported but the korvella namespace), its public headers under
# include/korvella/, a CMake package (find_package(KorvellaUnzip), target Korvella::unzip) and a
# pkg-config file (korvella-unzip). A project that adds this one with add_subdirectory() links
# Korvella::unzip the same way, headers included as <korvella/unzip/...> either way.

# The component's face and what its declarations need; nothing else of the engine is installed.
set(KV_PUBLIC_HEADERS
  unzip/UnZip.h
  unzip/UnZipJobs.h
  unzip/UnZipErrors.h
  unzip/archive/ArchiveSource.h
  unzip/archive/uzZipObj.h
  unzip/codecs/UnZipCipher.h
  support/Exceptions.h
  support/uzCntn.h
  support/uzSStrm.h
  support/uzUtil.h)

# In the build tree the headers are seen through include/korvella -> src.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/include/korvella SYMBOLIC)

if(NOT KORVELLA_SHARED)
  add_library(Korvella::unzip ALIAS kv_unzip)
  return()
endif()

add_library(korvella_unzip SHARED ${PROJECT_SOURCE_DIR}/cmake/korvella-unzip.cpp)
add_library(Korvella::unzip ALIAS korvella_unzip)
# Every object of the engine's libraries, whether the engine itself calls it or not; the
# libraries they need come after them.
target_link_options(korvella_unzip PRIVATE "LINKER:--whole-archive" $<TARGET_FILE:kv_unzip>
  $<TARGET_FILE:kv_support> $<TARGET_FILE:kv_platform> "LINKER:--no-whole-archive")
target_link_libraries(korvella_unzip PRIVATE kv_unzip)
set(kv_version_script ${PROJECT_SOURCE_DIR}/cmake/korvella-unzip.map)
target_link_options(korvella_unzip PRIVATE
  -Wl,--version-script=${kv_version_script} -Wl,--no-undefined)
set_target_properties(korvella_unzip PROPERTIES
  OUTPUT_NAME korvella-unzip
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME unzip
  LINK_DEPENDS ${kv_version_script})
target_include_directories(korvella_unzip INTERFACE
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/korvella>)
target_compile_features(korvella_unzip INTERFACE cxx_std_20)

install(TARGETS korvella_unzip EXPORT KorvellaUnzipTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT engine NAMELINK_COMPONENT development)
foreach(header ${KV_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvella/${dir} COMPONENT development)
endforeach()

include(CMakePackageConfigHelpers)
set(kv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KorvellaUnzip)
install(EXPORT KorvellaUnzipTargets NAMESPACE Korvella:: DESTINATION ${kv_cmake_dir}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorvellaUnzipConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KorvellaUnzipConfig.cmake INSTALL_DESTINATION ${kv_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvellaUnzipConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorvellaUnzipConfig.cmake
              ${PROJECT_BINARY_DIR}/KorvellaUnzipConfigVersion.cmake
        DESTINATION ${kv_cmake_dir} COMPONENT development)

# Found wherever the tree is installed (cmake --install --prefix, a package): the prefix is
# taken from where the file lies.
file(RELATIVE_PATH KV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/korvella-unzip.pc.in
               ${PROJECT_BINARY_DIR}/korvella-unzip.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvella-unzip.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
