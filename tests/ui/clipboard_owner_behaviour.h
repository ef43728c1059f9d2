// How the clipboard's owner of tests/ui/clipboard_owner.h behaves, apart from it so that
// tests whose names clash with Xlib's can choose one.
#pragma once

enum Owner_Behaviour {
    OWNER_ANSWERS,             // the text as UTF8_STRING; in parts when it is longer than a part
    OWNER_ANSWERS_LATIN1,      // has no UTF8_STRING; the text (Latin-1) as STRING
    OWNER_STOPPED,             // answers nothing until it goes on
    OWNER_STOPS_MID_TRANSFER,  // sends the first part, then nothing until it goes on
    OWNER_DIES_MID_TRANSFER,   // sends the first part and closes its connection
    OWNER_SENDS_WITHOUT_END,   // parts of one octet as fast as it can, taken or not; ends after 30 seconds
    OWNER_TRICKLES,            // in parts, the first at once and each next one a second after the last was taken
    OWNER_REFUSES,             // answers every request at once, in no form: it holds no text
};
