#pragma once
// The driver interface: one wrapper per driver function, registers as the call table
// gives them. Every int wrapper returns AX unchanged.
#include <cstdint>

void dccmode(char mode);                                        // 00h
int dccactivate(char speedmode, char address);                  // 0Ah
int dccdeactivate(char address);                                // 0Bh
int dccsetspeed(char speed, char address);                      // 0Ch
int dccsetdir(char dir, char address);                          // 0Dh
int dccsetfunction(char value, char function, char address);    // 1Fh
int dccsetacc(int adr, char id, char op);                       // 21h
int dccwritereg(char reg, char val);                            // 32h, then 250 ms
int dccwriteDCV(int CV, char val);                              // 33h
int dccverifyDCV(int CV, char val);                             // 35h
int dccscanDCVhint(int CV, char hint);                          // 36h
int dccverifyCV(int CV, char val);                              // 37h
int dccscanPCVhint(int CV, char hint);                          // 38h
int dccwritePCV(int CV, char val);                              // 39h
int dccverifyPCV(int CV, char val);                             // 3Ah
int dccscanPRCVhint(int CV, char hint);                         // 3Bh
void OTWrite(unsigned char loco, unsigned int reg, char data);  // 3Ch
int dcccheckemerg();                                            // C9h: 1 when AX = 0
int dccreadthrottles(int16_t* throttles);                       // CAh twice, both ports
void dccsetjoyaddr(int addr);                                   // CBh
