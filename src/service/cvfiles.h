#pragma once
// CV value files: the table saved to a file or the decoder, a file loaded into the
// decoder, opened into the table, or compared with the decoder.

void savecvs();     // key s, also queued by the editor
void loadcvs();     // key l
void opencvs();     // key o
void comparecvs();  // key c
