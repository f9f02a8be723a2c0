# The maker's hosts and the updater's key. Every host the program uses derives
# from these; override them with -D at configure time.
set(ZORVIK_MAIL_HOST "mail.zorvik.example" CACHE STRING "Host of the mail server")
set(ZORVIK_MAKER_DOMAIN "zorvik.example" CACHE STRING "The maker's domain")
set(ZORVIK_UPDATE_HOST "updates.zorvik.example" CACHE STRING "Host of the update endpoint")
set(ZORVIK_UPDATER_PUBKEY "" CACHE STRING
    "Base64 of the two-line minisign public key file that signs releases")
