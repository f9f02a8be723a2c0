/*
 * Pins down which window labels count as mail windows and which one keeps its geometry; both
 * checks are case-sensitive.
 */
#include "shell/mail_label.h"

#include <gtest/gtest.h>

TEST(MailLabel, AcceptsMailAndNumberedMailboxes) {
    for (const char* label :
         {"mail", "mail-2", "mail-0", "mail-+7", "mail-007", "mail-4294967295", "mail-00000000000000000001"}) {
        EXPECT_TRUE(shell::is_mail_label(label)) << label;
    }
    // The number must fit in 32 unsigned bits: 4294967295 passes, 4294967296 does not. Leading
    // zeros are harmless.
    for (const char* label : {"mail-", "mail-+", "mail--1", "mail-1a", "mail-4294967296", "mail-99999999999999999999",
                              "MAIL", "Mail", "email-1", "mail- 1", "mail-++1", "mail-1 ", "", "mailbox"}) {
        EXPECT_FALSE(shell::is_mail_label(label)) << label;
    }
}

TEST(MailLabel, OnlyMailKeepsItsGeometry) {
    EXPECT_TRUE(shell::keep_state_of("mail"));
    for (const char* label : {"Mail", "mail-2", "email-1", "mail "}) {
        EXPECT_FALSE(shell::keep_state_of(label)) << label;
    }
}
