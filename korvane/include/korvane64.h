/*
 * Korvane64: flat C interface of the galvo laser marking board library.
 *
 * Results: integer exports return 1 for success and -1 for failure and without a connection
 * (exceptions are noted); boolean exports return true or false (false without a connection);
 * void exports do nothing without a connection. Text outputs are written with their
 * terminating zero into a caller buffer of at least the size noted; a null output pointer
 * gives the failure value. The library keeps no pointer the caller passes.
 *
 * Every export also has an ordinal; Korvane64_ProcByOrdinal binds by number.
 */
#ifndef KORVANE64_H
#define KORVANE64_H

#include <stdbool.h>
#include <stdint.h>

#if defined(KORVANE64_BUILD)
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- binding by ordinal ---- */

typedef void (*KorvaneProc)(void);
/* The export with this ordinal, or null. Cast it to the export's own type before calling. */
KORVANE_API KorvaneProc Korvane64_ProcByOrdinal(int ordinal);
/* The name of the export with this ordinal, or null. */
KORVANE_API const char* Korvane64_NameByOrdinal(int ordinal);

/* ---- connection and board identity ---- */

/* 568: number of boards (0..255). Needs no connection. */
KORVANE_API int GetUSB_BoardCounts(void);
/* 530: full open of board `index`: 1; -1 no board or index out of range (also below 0); -2 the device
 * did not open, lacks its endpoints or does not answer; -3 no memory for the stream buffer; -7 the
 * board is held by another connection (in this or another process). An existing connection of this
 * process is closed first. `window` and `unused` are accepted and not used. */
KORVANE_API int OpenUSB_Board(int index, void* window, const char* unused);
/* 59: as OpenUSB_Board, and -8 when the board's serial text is not 10 characters. */
KORVANE_API int OpenUSB_BoardDirect(int index, void* window);
/* 2: opens only the device: 1; -1 no board or index out of range; -2 the device did not open. */
KORVANE_API int OpenUSB_BoardLite(int index, void* window);
/* 659: creates the board-control object without a board (offline work); always 1. */
KORVANE_API int CreateBoardContext(void);
/* 564: ends the connection: stops a job, ends the stream thread, releases the device and the board lock. */
KORVANE_API void CloseUSB_Board(void);
/* 3: releases the device and the board lock and deletes the object (ends a full connection as well). */
KORVANE_API void CloseUSB_BoardLite(void);
/* 572: serial number of the open board; `text` holds at least 16 bytes (10 characters, up to 14).
 * -1 when the board has no serial or it cannot be read. */
KORVANE_API int ReadUSB_BoardSN(char* text);
/* 573: serial number of board `index` without a connection; `text` holds at least 16 bytes. A board
 * without a serial gives "0000000000"; -1 for a failed read. */
KORVANE_API int ReadUSB_BoardSN_ByIndex(int index, char* text);
/* 105, 106: galvo protocol (4: 20-bit positions, 3 words a command; 3: 3 words; others: 16-bit, 2 words). */
KORVANE_API int SetGalvaProtocol(int protocol);
KORVANE_API int GetGalvaProtocol(void);

/* ---- status and board information ---- */

/* 561: copies "2.1.1.0"; `text` holds at least 8 bytes. */
KORVANE_API int GetDaxInterfaceVersion(char* text);
/* 569, 570: "V 1.5" style version texts; `text` holds at least 16 bytes. */
KORVANE_API int GetUSB_FirmwareVersion(char* text);
KORVANE_API int GetFPGA_FirmwareVersion(char* text);
/* 565: 1 while a job runs, else 0. */
KORVANE_API uint8_t GetMarkStatus(void);
/* 566: 32-bit mark time counter; -1 failed transfer; 0 without a connection or device. */
KORVANE_API int GetMarkTime(void);
/* 567: the two count bytes of the board. */
KORVANE_API bool GetMarkCounts(uint8_t* count1, uint8_t* count2);
/* 571: laser status (two bits) and scanner status (one bit). */
KORVANE_API bool GetLaserAndScannerStatus(int* laser, int* scanner);
/* 622: galvo X and Y position in millimetres. */
KORVANE_API bool GetScannerPosition(float* x, float* y);
/* 102: refreshes the status and copies the 64-byte board block; `block` holds 64 bytes. */
KORVANE_API bool Read_Board_Info(uint8_t* block);
/* 104: writes a board register; with `readBack` nonzero copies the board block (64 bytes) to `block`. */
KORVANE_API bool SwitchStatusRegister(uint8_t reg, uint16_t value, uint8_t readBack, uint8_t* block);
/* 60: moves the Z galvo to a raw position: 1; -1 when the position cannot be read. */
KORVANE_API int Goto_Z(int target);
/* 61: raw Z galvo position; 32767 (524287 in galvo protocol 4) when it cannot be read. */
KORVANE_API int GetZPosition(void);

/* ---- run control ---- */

/* 548: prepares the board and the stream for a job. */
KORVANE_API bool ReadyMark(void);
/* 549: prepares a preview job. */
KORVANE_API bool ReadyPreview(void);
/* 45: resets the stream state and events without a board exchange. */
KORVANE_API bool ResetDataStream(void);
/* 551: lets the stream thread run the job. */
KORVANE_API bool StartReadDataThread(void);
/* 544: start request for start mode 1. */
KORVANE_API bool StartMark(void);
/* 541: the host has written the last word of the job. */
KORVANE_API void WriteDataEnd(void);
/* 542: repetitions of the whole job (0: repeat until stopped; at most 65536). */
KORVANE_API void SetOverallMarkCounts(int count);
/* 100: tests and consumes the end-of-read event. */
KORVANE_API bool IsReadDataEnd(void);
/* 543: tests the end-of-job event. */
KORVANE_API bool IsMarkEnd(void);
/* 545: bytes written to the stream so far (0 without a connection). */
KORVANE_API int64_t GetProducedData(void);
/* 552: resets the stream counters. */
KORVANE_API int ZeroCounter(void);
/* 553: aborts the running job (also one asked for and not yet begun) and waits for the stream thread. */
KORVANE_API bool StopMark(void);
/* 554: aborts a preview and resets the stream. */
KORVANE_API bool StopPreview(void);
/* 555: releases a writer that waits for buffer space; refuses further words. */
KORVANE_API bool StopCalcData(void);
/* 634, 633: pause and resume the board: 1 or 0 (0 without a connection). */
KORVANE_API int SuspendMarking(void);
KORVANE_API int ResumeMarking(void);
/* 53: R rotation written since ReadyMark, in degrees. */
KORVANE_API int GetRotateAngle_R(int unused, float* angle);

/* ---- list settings and commands ---- */

/* 652, 653: jump-optimise distance in mm (0.0 without a connection). */
KORVANE_API int SetJumpOptimizeDist(double distance);
KORVANE_API double GetJumpOptimizeDist(void);
/* 646, 647: Z base position in galvo units. */
KORVANE_API int GetZBasePos(void);
KORVANE_API int SetZBasePos(int position);
/* 648: 1: Z from the Z base and the plane table; other: Z from the field formula. */
KORVANE_API int SetPlaneCorrectMode(int mode);
/* 621: null command in the list. */
KORVANE_API int NullCommand(void);

/* ---- field, scanner and software correction ---- */

/* 535: field size in mm (finite and above 0, else -1 and nothing changes), swap and mirror flags,
 * start mode of a job. Sets the galvo scale for the current galvo protocol. */
KORVANE_API int SetSystemParameters(double fieldX, double fieldY, uint8_t swapXY, uint8_t mirrorX, uint8_t mirrorY,
                                    int startMode);
/* 632: loads the Z table of `scannerType` from a scanner Z-data file: 1 (also when the file holds no
 * record of that type); -1 for a null path, a negative type or a file that does not open. */
KORVANE_API int SetScannerType(int scannerType, const char* path);
/* 26: f-theta pass in correction mode 0 on (nonzero) or off, and the scan angle in degrees. */
KORVANE_API void SetScanAngle(int fThetaMode, double scanAngleDegrees);
/* 25: five values kept without effect. */
KORVANE_API void SetExtraParameters(double a, double b, double c, double d, double e);
/* 536: correction mode 0: barrel, parallelogram, trapezoid, scale and Z curvature coefficients. */
KORVANE_API int SetCorrectParameters_0(double barrelX, double barrelY, double parallelX, double parallelY,
                                       double trapezoidX, double trapezoidY, double scaleX, double scaleY,
                                       double zCoefX, double zCoefY);
/* 537: correction mode 1 from a text point file (null: keep the loaded one); -1 when the file is
 * refused, and the mode and the loaded correction stay. */
KORVANE_API int SetCorrectParameters_1(double scaleX, double scaleY, double zCoefX, const char* pointFile,
                                       double parallelX, double parallelY, double trapezoidX, double trapezoidY,
                                       double zCoefY);
/* 639: correction mode 2 from a binary 65 x 65 table file (null: keep the loaded one); -1 as above. */
KORVANE_API int SetCorrectParameters_2(const char* tableFile, double scaleX, double scaleY, double zCoefX,
                                       double parallelX, double parallelY, double trapezoidX, double trapezoidY,
                                       double zCoefY);
/* 644: correction mode 3 from an INI grid file (null: keep the loaded one); -1 as above. */
KORVANE_API int SetCorrectParameters_3(const char* iniFile, double scaleX, double scaleY, double zCoefX,
                                       double parallelX, double parallelY, double trapezoidX, double trapezoidY,
                                       double zCoefY);
/* 638: extra Z outside the field ellipse. */
KORVANE_API void SetCornerRatio(double ratio);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE64_H */
