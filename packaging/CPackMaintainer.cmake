# Read by cpack before it builds anything: without a maintainer the package is refused at once, with the setting
# that names one, rather than after the install with cpack's own words about the Debian generator.
if(NOT CPACK_PACKAGE_CONTACT AND NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR "The Debian package needs its maintainer: configure with -DQX_MAINTAINER='Name <address>'")
endif()
