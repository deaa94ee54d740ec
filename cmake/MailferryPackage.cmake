# The Debian package: cpack -G DEB (or cpack --preset package) in a build
# configured with the package preset. It holds what cmake --install lays out,
# under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mailferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_CONTACT "Orvane Support <support@orvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Apple Mail into an Outlook 2011 archive, mbox or Maildir")
# No line may begin with "." but the paragraph separator.
set(CPACK_PACKAGE_DESCRIPTION
    "Mailferry converts the mail that Apple Mail keeps below ~/Library/Mail
(emlx, partial emlx and emlxpart files), copied from a Mac or read from a
backup disk, into one of three outputs:
 * an RGE archive, the package that Outlook 2011 for Mac imports;
 * a folder of standard mbox files, for Thunderbird, mutt and most mail
   programs and web mail imports;
 * a folder of maildirs, for mutt, Dovecot and other IMAP servers.
Each output keeps the tree of the mailboxes, the message bytes unchanged and
the attachments of partial messages put back; the mbox and Maildir outputs
also keep each message's read and flag state.
.
The package holds the desktop application and the command-line converter
mailferry-convert for scripts and administrators.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package lands in the build folder, wherever cpack is started.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.orvane.com/)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries come from dpkg-shlibdeps. Qt's platform plugins are loaded at run
# time, so no library names them; without them the window cannot open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
# xdg-utils finds the default browser and opens pages; the forms are laid out
# for Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-liberation2")

# Stripped programs and compressed manual pages, as Debian keeps them; a plain
# cmake --install leaves them as they are.
set(CPACK_MAILFERRY_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/MailferryPackageStage.cmake)

include(CPack)
