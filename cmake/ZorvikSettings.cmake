# The maker's hosts and the updater's key, fixed at build time. Every host the
# program uses derives from these; override them with -D at configure time, e.g.
#   cmake -S . -B build -DZORVIK_MAIL_HOST=mail.example.org
# The values reach the code through a generated header
# (corvane/src/config/build_settings.h.in) and the capability files.
set(ZORVIK_MAIL_HOST "mail.zorvik.example" CACHE STRING
    "Host of the built-in mail server; its https pages may call the mailbox commands")
set(ZORVIK_MAKER_DOMAIN "zorvik.example" CACHE STRING
    "The maker's domain (its bare, www. and api. hosts stay inside the mailbox window)")
set(ZORVIK_UPDATE_HOST "updates.zorvik.example" CACHE STRING
    "Host of the update endpoint")
# The project's own release-signing key (minisign). Its secret half is kept out
# of the repository. An empty value (left by older build folders) takes the default.
if(DEFINED CACHE{ZORVIK_UPDATER_PUBKEY} AND "$CACHE{ZORVIK_UPDATER_PUBKEY}" STREQUAL "")
  unset(ZORVIK_UPDATER_PUBKEY CACHE)
endif()
set(ZORVIK_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkQ3QzVFQjQyMDQyNDNEMApSV1RRUTBJZ3RGNThiV3hNdVY0WThncmZtY2VkblZTcDk2bGZsVWk5OHRrZWxxRVNWTWtXMGlHcgo="
    CACHE STRING "Base64 of the two-line minisign public key file that signs releases")

# Dot-separated labels of letters, digits and inner hyphens: no empty label, no
# port, no user information, nothing a URL pattern would read as syntax.
set(zorvik_host_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
foreach(zorvik_host_setting ZORVIK_MAIL_HOST ZORVIK_MAKER_DOMAIN ZORVIK_UPDATE_HOST)
  if(NOT "${${zorvik_host_setting}}" MATCHES "^${zorvik_host_label}(\\.${zorvik_host_label})*$")
    message(FATAL_ERROR "${zorvik_host_setting} must be a plain host name, not \"${${zorvik_host_setting}}\"")
  endif()
endforeach()
if(NOT ZORVIK_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ZORVIK_UPDATER_PUBKEY must be Base64 text")
endif()
set(ZORVIK_DATABASE_DOMAIN "" CACHE STRING "Domain of the hosted database provider; its subdomains stay in the mailbox window (empty: none)")
