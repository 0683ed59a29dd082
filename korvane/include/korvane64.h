/*
 * Korvane64: flat C interface of the galvo laser marking board library.
 *
 * Results: integer exports return 1 for success and -1 for failure and without a connection
 * (exceptions are noted); boolean exports return true or false (false without a connection);
 * void exports do nothing without a connection. Text outputs are written with their
 * terminating zero into a caller buffer of at least the size noted; a null output pointer
 * gives the failure value. The library keeps no pointer the caller passes. No export lets an exception
 * out: one that runs out of memory gives its failure value.
 *
 * A setter given a NaN or infinite double or float gives its failure value (a void setter returns),
 * sends nothing and changes nothing; large finite values saturate where the board takes them.
 *
 * Every export also has an ordinal; Korvane64_ProcByOrdinal binds by number.
 *
 * Threads: a host may call from several threads (a UI thread and a worker). The exports that read or
 * change the correction, the field, the pens, the laser mode, the axis records, the position or the
 * stream (list writers, immediate moves, TransformPosition, ReadyMark, ...) run one at a time, each
 * whole; the status, stop, IO and immediate motor exports never wait for them.
 */
#ifndef KORVANE64_H
#define KORVANE64_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
/* The DLL's exports come from its module-definition file (names and ordinals). */
#if defined(KORVANE64_BUILD)
#define KORVANE_API
#else
#define KORVANE_API __declspec(dllimport)
#endif
#elif defined(KORVANE64_BUILD)
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- binding by ordinal ---- */

typedef void (*KorvaneProc)(void);
/* The export with this ordinal, or null (errno ENOMEM when there was no memory to look it up). Cast it
 * to the export's own type before calling. */
KORVANE_API KorvaneProc Korvane64_ProcByOrdinal(int ordinal);
/* The name of the export with this ordinal, or null. */
KORVANE_API const char *Korvane64_NameByOrdinal(int ordinal);

/* ---- connection and board identity ---- */

/* 568: number of boards (0..255); 0 also when no memory is left to look. Needs no connection. */
KORVANE_API int GetUSB_BoardCounts(void);
/* 530: full open of board `index`: 1; -1 no board or index out of range (also below 0); -2 the device
 * did not open, lacks its endpoints or does not answer; -3 no memory for the connection (its stream
 * buffer) or no thread for its stream; -7 the
 * board is held by another connection (in this or another process). An existing connection of this
 * process is closed first. `window` and `unused` are accepted and not used. */
KORVANE_API int OpenUSB_Board(int index, void *window, const char *unused);
/* 59: as OpenUSB_Board, and -8 when the board's serial text is not 10 characters. */
KORVANE_API int OpenUSB_BoardDirect(int index, void *window);
/* 2: opens only the device: 1; -1 no board or index out of range; -2 the device did not open (or no
 * memory for it). */
KORVANE_API int OpenUSB_BoardLite(int index, void *window);
/* 659: creates the board-control object without a board (offline work): 1; -1 only when there is no
 * memory for it (nothing is made). */
KORVANE_API int CreateBoardContext(void);
/* 564: ends the connection: stops a job, ends the stream thread, releases the device and the board lock. */
KORVANE_API void CloseUSB_Board(void);
/* 3: releases the device and the board lock and deletes the object (ends a full connection as well). */
KORVANE_API void CloseUSB_BoardLite(void);
/* 572: serial number of the open board; `text` holds at least 16 bytes (10 characters, up to 14).
 * -1 when the board has no serial or it cannot be read. */
KORVANE_API int ReadUSB_BoardSN(char *text);
/* 573: serial number of board `index` without a connection; `text` holds at least 16 bytes. A board
 * without a serial gives "0000000000"; -1 for a failed read. */
KORVANE_API int ReadUSB_BoardSN_ByIndex(int index, char *text);
/* 105, 106: galvo protocol (4: 20-bit positions, 3 words a command; 3: 3 words; others: 16-bit, 2 words). */
KORVANE_API int SetGalvaProtocol(int protocol);
KORVANE_API int GetGalvaProtocol(void);

/* ---- status and board information ---- */

/* 561: copies "2.1.1.0"; `text` holds at least 8 bytes. */
KORVANE_API int GetDaxInterfaceVersion(char *text);
/* 569, 570: "V 1.5" style version texts; `text` holds at least 16 bytes. */
KORVANE_API int GetUSB_FirmwareVersion(char *text);
KORVANE_API int GetFPGA_FirmwareVersion(char *text);
/* 565: 1 while a job runs, else 0. */
KORVANE_API uint8_t GetMarkStatus(void);
/* 566: 32-bit mark time counter; -1 failed transfer; 0 without a connection or device. */
KORVANE_API int GetMarkTime(void);
/* 567: the two count bytes of the board. */
KORVANE_API bool GetMarkCounts(uint8_t *count1, uint8_t *count2);
/* 571: laser status (two bits) and scanner status (one bit). */
KORVANE_API bool GetLaserAndScannerStatus(int *laser, int *scanner);
/* 622: galvo X and Y position in millimetres. */
KORVANE_API bool GetScannerPosition(float *x, float *y);
/* 102: refreshes the status and copies the 64-byte board block; `block` holds 64 bytes. */
KORVANE_API bool Read_Board_Info(uint8_t *block);
/* 104: writes a board register; with `readBack` nonzero copies the board block (64 bytes) to `block`. */
KORVANE_API bool SwitchStatusRegister(uint8_t reg, uint16_t value, uint8_t readBack, uint8_t *block);
/* 60: moves the Z galvo to a raw position 0..65535: 1; -1 for a target outside that (nothing sent) or
 * when the position cannot be read. */
KORVANE_API int Goto_Z(int target);
/* 61: raw Z galvo position; 32767 (524287 in galvo protocol 4) when it cannot be read. */
KORVANE_API int GetZPosition(void);

/* ---- laser ---- */

/* 534: laser type 0..4, standby enable, standby frequency (kHz) and duty (percent). Types 0 and 3 run
 * their standby at 20 kHz, 10 %, off. -1 for a frequency or duty that is 0, negative or not finite, or a
 * frequency above 48,000 kHz (a period below one count) (types 1, 2 and 4), nothing sent; -1 when a packet
 * failed. A duty above 100 % holds the standby pulse at its period. */
KORVANE_API int SetLaserMode(int type, int standbyEnable, float frequency, float duty);
/* 101: as SetLaserMode, with the values of two mode fields (`field4`: bit 6; `field2`: bits 2-3 of
 * types 0 and 4). */
KORVANE_API int SetLaserModeEx(int type, int standbyEnable, float frequency, float duty, int field4,
                               int field2);
/* 635: DIB mode of laser type 2, used from the next mode and pen setting; false for a negative flag. */
KORVANE_API bool SetIPG_DibMode(int flag);
/* 574, 575: fibre enable and laser signal on, off. */
KORVANE_API bool LaserSignalOn(void);
KORVANE_API bool LaserSignalOff(void);
/* 577: fibre laser enable (nonzero: on). */
KORVANE_API bool SetFiberLaserEn(int enable);
/* 651: laser signal offset 1..1023 (0 or less: offset off). */
KORVANE_API int LaserSignalOffset(int offset);
/* 562, 563: guide light on, off. */
KORVANE_API bool OpenGuideLight(void);
KORVANE_API bool CloseGuideLight(void);
/* 654, 655: galvo-error setting, sent with every guide-light and preview command. */
KORVANE_API uint8_t GetLaserGalvoErrSetting(void);
KORVANE_API void DisableLaserGalvoErr(uint8_t setting);
/* 103, 107: flags of the second laser model family; true when the command was sent. */
KORVANE_API bool Pym2CloseLaser(uint8_t flag);
KORVANE_API bool Pym2Is2D(uint8_t flag);
/* 557, 558, 559: the laser's serial interface: simmer current in percent, mode select, waveform.
 * The source does not answer: false only when no board is open, or for a simmer current outside
 * 0..100 % (nothing sent). */
KORVANE_API bool SPI_SimmerCurrent(double percent);
KORVANE_API bool SPI_ModeSelect(int mode);
KORVANE_API bool SPI_WaveForm(int wave);

/* ---- IO and AD ---- */

/* 578: starts the AD converter; false while a job runs. */
KORVANE_API bool InitAD(void);
/* 579: 16-bit AD value; -1 while a job runs; -2 when it cannot be read; 0 without a connection. */
KORVANE_API int GetAD(void);
/* 580: sets the four output bits (value below 16). */
KORVANE_API bool Write_IO_Port(uint8_t value);
/* 643: output bits with a second value (bits below 16). */
KORVANE_API bool Write_IO_Port_2(uint8_t bits, uint8_t value);
/* 581: last output value written. */
KORVANE_API uint8_t GetOutputPortState(void);
/* 582: input port byte; 0 when it cannot be read or without a connection. */
KORVANE_API int Read_IO_Port(void);
/* 637: active level of the inputs: 1, or 0 when not sent. */
KORVANE_API int SetInputSignalLevel(int level);
/* 560: mode of the external start input. */
KORVANE_API int SetExternalStartSignalMode(int mode);
/* 583: latched external start and stop bits (0 or 1). */
KORVANE_API bool GetExternalStartStopSignal(int *start, int *stop);
/* 584: clears the latched start and stop bits. */
KORVANE_API bool ResetStartStopSignal(void);

/* ---- step motors (axis 0 X, 1 Y, 2 Z, 3 R) ---- */

/* 587: axis record: direction bit of a positive move (0 or 1), travel per motor turn (mm; not used for
 * R), four ratio factors whose product is the pulses per turn, start and maximum speed of list moves, and
 * acceleration. -1, the record unchanged, for an axis outside 0..3, a direction other than 0 or 1, a
 * factor, speed or (X, Y, Z) travel that is not above 0, or a record whose position at 2^31 pulses
 * GetStepMotorPosition could not give as a float. */
KORVANE_API int SetStepMotorParameters(int axis, int direction, float unitDistance, float factor1,
                                       float factor2, float factor3, float factor4, float startSpeed,
                                       float maxSpeed, float acceleration);
/* 588: limit direction bits. */
KORVANE_API bool SetStepMotorLimitDirect(int bits);
/* 636: active level of the home and limit inputs: 1, or 0 when not sent. */
KORVANE_API int SetStepMotorHomeLimitValidSignalLevel(int level);
/* 593, 596, 599, 602: ramped move by a distance in mm (R: an angle in degrees), top and start speed in
 * pulses per second, ramp time in microseconds. False, nothing sent, for a speed of 0 or below, a
 * negative ramp time, a distance that is not finite, a move of no pulse or of more than 2^32 - 1
 * pulses, a ramp of more than 65535 pulses (the board's ramp count is 16 bits), or a run speed (the
 * start speed, or the top speed when that is lower) above 1,000,000: the board's period is whole
 * microseconds. A start speed not below the top speed moves without a ramp at the top speed. */
KORVANE_API bool StartStepMotor_X(float distance, int topSpeed, int startSpeed, int rampTime);
KORVANE_API bool StartStepMotor_Y(float distance, int topSpeed, int startSpeed, int rampTime);
KORVANE_API bool StartStepMotor_Z(float distance, int topSpeed, int startSpeed, int rampTime);
KORVANE_API bool StartStepMotor_R(float angle, int topSpeed, int startSpeed, int rampTime);
/* 594, 597, 600, 603: stop one axis. */
KORVANE_API bool StopStepMotor_X(void);
KORVANE_API bool StopStepMotor_Y(void);
KORVANE_API bool StopStepMotor_Z(void);
KORVANE_API bool StopStepMotor_R(void);
/* 592, 595, 598, 601: move towards the home switch at a speed in pulses per second (1..1,000,000; false,
 * nothing sent, for another). */
KORVANE_API bool ReturnHome_X(int speed);
KORVANE_API bool ReturnHome_Y(int speed);
KORVANE_API bool ReturnHome_Z(int speed);
KORVANE_API bool ReturnHome_R(int speed);
/* 624: zeroes the position counter of axis 0..3. */
KORVANE_API bool StepMotorZeroCounter(int axis);
/* 589: position of axis 0..3 in its units (mm, R degrees). */
KORVANE_API bool GetStepMotorPosition(int axis, float *position);
/* 590, 591, 623: home-switch, limit and motor status flags (1 or 0) of X, Y, Z and R. Without a
 * connection the outputs are left as they are; a null output is skipped. */
KORVANE_API void GetStepMotorHomeStatus(uint8_t *x, uint8_t *y, uint8_t *z, uint8_t *r);
KORVANE_API void GetStepMotorLimitStatus(uint8_t *x, uint8_t *y, uint8_t *z, uint8_t *r);
KORVANE_API void GetStepMotorStatus(uint8_t *x, uint8_t *y, uint8_t *z, uint8_t *r);

/* ---- pens ---- */

/* 546: fills pen 0..255: repeat count (below 1: 1), mode (1: the mark step is given), mark and jump
 * speed (mm/s), jump, corner, laser-on, laser-off and post-corner delays (us), frequency (kHz), power
 * (percent, held to 0..100), value C (us), pulse width (us; laser type 1: percent), percents A and B,
 * mark step (mm, mode 1). -1 for a pen outside 0..255, a speed or frequency that is not above 0, or
 * in mode 1 a mark step that is not above 0, or with the laser-off compensation on, a laser-off delay
 * that gives more than 2^31 - 1 early-off steps: nothing changes. 0 without a connection. The board sees the
 * pens at the next download. */
KORVANE_API int SetMarkParameter(int pen, int repeatCount, int mode, float markSpeed, float jumpSpeed,
                                 float jumpDelay, float cornerDelay, float laserOnDelay, float laserOffDelay,
                                 float postCornerDelay, float frequency, float power, float valueC,
                                 float pulseWidth, float percentA, float percentB, float markStep);
/* 547: sends the 256 pens to the board and selects pen 0 (which resets the board); false when a step
 * failed, or when the board did not report the whole table within about 2 s. False with nothing sent
 * while a job is under way: from StartReadDataThread until the board has finished marking it
 * (IsMarkEnd). */
KORVANE_API bool DownloadMarkParameters(void);
/* 540: makes pen 0..255 current on the board. */
KORVANE_API bool SetFirstMarkParameter(int pen);
/* 641: per-pen lead-in and lead-out time (us), minimum jump delay (us), variable jump distance (mm),
 * laser-off compensation flag, end delay (us); set before SetMarkParameter of the pen. -1 for a pen
 * outside 0..255; 0 without a connection. */
KORVANE_API int SetOptimizeParameters(int pen, double leadInTime, double leadOutTime, int minJumpDelay,
                                      double variableJumpDistance, int compensation, int endDelay);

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
KORVANE_API int GetRotateAngle_R(int unused, float *angle);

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

/* 535: field size in mm (above 0 and at most FLT_MAX, and not so small that the galvo scale is no
 * longer a number; else -1 and nothing changes), swap and mirror flags,
 * start mode of a job. Sets the galvo scale for the current galvo protocol. */
KORVANE_API int SetSystemParameters(double fieldX, double fieldY, uint8_t swapXY, uint8_t mirrorX,
                                    uint8_t mirrorY, int startMode);
/* 632: loads the Z table of `scannerType` from a scanner Z-data file: 1 (also when the file holds no
 * record of that type); -1 for a null path, a negative type, a file that does not open or is not a
 * regular file of at most 16 MiB, or one whose entries of that type are not finite or too large for
 * a Z scale (the loaded table stays). */
KORVANE_API int SetScannerType(int scannerType, const char *path);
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
KORVANE_API int SetCorrectParameters_1(double scaleX, double scaleY, double zCoefX, const char *pointFile,
                                       double parallelX, double parallelY, double trapezoidX,
                                       double trapezoidY, double zCoefY);
/* 639: correction mode 2 from a binary 65 x 65 table file (null: keep the loaded one); -1 as above. */
KORVANE_API int SetCorrectParameters_2(const char *tableFile, double scaleX, double scaleY, double zCoefX,
                                       double parallelX, double parallelY, double trapezoidX,
                                       double trapezoidY, double zCoefY);
/* 644: correction mode 3 from an INI grid file (null: keep the loaded one); -1 as above. */
KORVANE_API int SetCorrectParameters_3(const char *iniFile, double scaleX, double scaleY, double zCoefX,
                                       double parallelX, double parallelY, double trapezoidX,
                                       double trapezoidY, double zCoefY);
/* 638: extra Z outside the field ellipse. */
KORVANE_API void SetCornerRatio(double ratio);
/* ---- list commands: pens and energy ---- */

/* 628: PA/MO delay in milliseconds (at least 0.001) for laser type 2: written once per job. False,
 * nothing changed, for a delay that is not finite or longer than 2^31 - 1 delay words. */
KORVANE_API bool SetDelayPA_MO(float milliseconds);
/* 42: scanner intervals mode (read when a pen is set); false for a negative mode. */
KORVANE_API bool SetScannerIntervalsMode(int mode);
/* 626, 627: edge energy: mode (nonzero: on) and the step factor at the field edge (0.3..2). */
KORVANE_API void SetEdgeEnergy(int mode, double ratio);
KORVANE_API void GetEdgeEnergy(int *mode, double *ratio);
/* 32, 33: energy range: mode, step factor at the middle radius (0.3..2), upper and lower radius in mm.
 * Radii that are not finite, or whose middle would not be, leave the settings as they were. */
KORVANE_API void SetEdgeEnergyRange(int mode, double ratio, double upper, double lower);
KORVANE_API void GetEdgeEnergyRange(int *mode, double *ratio, double *upper, double *lower);
/* 629: Z ramp from the start of the job: mode, time in ms, amplitude. */
KORVANE_API void AdjustEnergy(int mode, double time, double amplitude);
/* 15: defocus of `value` galvo units: 1 when on, 0 when switched off (value <= 0.0001). */
KORVANE_API int SetDefocusOffset(double value);

/* ---- list commands (2D) ----
 * Coordinates are millimetres; list writers return 1, or -1 when a word is refused (after StopMark or
 * StopCalcData) or an argument cannot be marked; the words already written stay in the job. A
 * coordinate that is NaN or infinite is refused (-1, or the writer's failure value) before anything
 * is written, and the current position stays. */

/* 609: polyline of `count` points. */
KORVANE_API int MarkCommand_Vector(int count, const double *x, const double *y);
/* 656: polyline with a type: 1 lead-in run-up, 2 ends with the laser-off word, 3 as MarkCommand_Vector,
 * others (negative ones too) start from the current position. */
KORVANE_API int Super_MarkCommand_Vector(int count, int type, const double *x, const double *y);
/* 642: corner mode (0 dwell, 1 loop), corner factor mode (1: 1 + cos, 2: table of `count` angles in
 * radians, ascending, and their factors). */
KORVANE_API void SetPolygonOptimize(int mode, int factorMode, int count, const double *angles,
                                    const double *factors);
/* 109: nonzero while fill lines are sent: MarkCommand_Vector writes no corner words. */
KORVANE_API void SetIsFillObject(uint8_t flag);
/* 615, 55: jump with jump delay (split at the jump-optimise distance), and a fast jump. */
KORVANE_API bool JumpCommand(double x, double y);
KORVANE_API bool JumpCommandNoDelay(double x, double y);
/* 608: point; mode 0: `value` pulses; mode 1: `value` microseconds of pulses. */
KORVANE_API int MarkCommand_Point(double x, double y, int mode, int value);
/* 610: bitmap line of `count` pixels with power values; 0 when an inner pixel's word is refused. */
KORVANE_API int MarkCommand_Bitmap(int count, const double *x, const double *y, const int *values);
/* 54: bitmap line; mode 0 jumps to the line, other modes run up to it unpowered (2: ends with the last-pixel
 * word). */
KORVANE_API int MarkCommand_BitmapA(int count, int mode, const double *x, const double *y, const int *values);
/* 43: bitmap line with values in percent of the pen power; 34: values as pulse ratios. */
KORVANE_API int MarkCommand_BitmapB(int count, const double *x, const double *y, const int *values);
KORVANE_API int MarkCommand_BitmapC(int count, const double *x, const double *y, const int *values);
/* 35: a single bitmap dot at the current position; 0 when refused. */
KORVANE_API int MarkCommand_BitmapDot(void);
/* 607: list delay in microseconds (0 or less: nothing). */
KORVANE_API int DelayCommand(int microseconds);
/* 611: pen change; 0 when the pen word is refused. */
KORVANE_API int ChangePensCommand(uint8_t pen);
/* 631: pulse-width word of laser types 2 and 3 (-1 for other types). */
KORVANE_API int SetPulseWidth(int pen, int a, int b);
/* 585: wait for input `input`. 586: switch outputs (a, b, c: 4 bits each; d: time, 16 * units). */
KORVANE_API int InputCommand(uint8_t input);
KORVANE_API int OutputCommand(uint8_t a, int b, int c, int d);
/* 612: end-of-job command; a job ends with it before WriteDataEnd. */
KORVANE_API int EndCommand(void);
/* 657, 658: stored values, read by nothing. */
KORVANE_API int TestOffsetZ(int value, double offset);
KORVANE_API int TestVectorSpeed(double a, double b, double c);

/* ---- list commands: step motors ---- */

/* 604: X and Y motors from (x0, y0) to (x1, y1) mm; 605: Z motor; 606: R rotation in degrees.
 * -1 also when the axis record has a unit distance or factor of 0, and for a rotation after which
 * GetRotateAngle_R could not give the angle as a float (nothing written, the angle kept).
 * A job holds at most 2^31 - 1 pulses of one axis in one move (the board counts an axis's position in
 * a signed 32-bit counter) and at most 2^31 - 1 delay words in one wait: a move or wait beyond that
 * (an infinite or huge distance, a wait on a speed near 0) is refused, -1, before anything is written.
 * This holds for ordinals 36 and 46, for the wait of ordinal 28, for the PA/MO delay (628, refused
 * at the setter) and for the wait of the moving work of ordinal 27 (the writer gives its failure
 * value before anything is written). */
KORVANE_API int MoveStepMotorCommand_XY(double x0, double y0, double x1, double y1);
KORVANE_API int MoveStepMotorCommand_Z(double from, double to);
KORVANE_API int RotateStepMotorCommand_R(float angle);
/* 36: ramped move of axis 0..3 (X, Y, Z, R) that leaves the axis running; `period` receives its period.
 * With `single` nonzero it writes one word at the maximum-speed period and its delay, and returns 1
 * before it writes `period`. The direction bit is that of the axis flipped by an odd `directionFlag`.
 * -1, nothing written, when the axis speed it leaves (for the moving work) is beyond a double. */
KORVANE_API int MoveStepMotorCommand_Ramp(int axis, int directionFlag, int single, int *period,
                                          double distance);
/* 46: constant-speed move of axis 0..3; 0 for less than 0.6 pulses. */
KORVANE_API int MoveStepMotorCommand_Axis(int axis, double distance);
/* 47: distance per pulse of axis 0..2; 1 for others (-1.0 without a connection). */
KORVANE_API double GetStepMotorUnitRatio(int axis);
/* 37: time value of the moving-axis model of ordinal 36. */
KORVANE_API void SetStepMotorListTiming(double value);

/* ---- list commands: 3D, dynamic axis, time estimate ---- */

KORVANE_API int MarkCommand_Point_3D(double x, double y, double z, int mode, int value);             /* 16 */
KORVANE_API int MarkCommand_Vector_3D(int count, const double *x, const double *y, const double *z); /* 17 */
KORVANE_API int MarkCommand_Bitmap_3D(int count, const double *x, const double *y, const double *z,
                                      const int *values); /* 18 */
/* 19: XY scaling by depth (r0, r1) and the curvature coefficients at full depth (r2, r3). */
KORVANE_API int Set3DXYRatio(double r0, double r1, double r2, double r3);
/* 20: Z parameter table of `count` values (at least 2) evenly over `range` mm of depth. A null table with
 * a count above 0 gives -1; with none, 1; neither changes anything. */
KORVANE_API int Set3DZParameters(const double *values, int count, double range);
KORVANE_API int Set3DOffset(double x, double y);                     /* 40 */
KORVANE_API int JumpCommand_3D(double x, double y, double z);        /* 22 */
KORVANE_API int JumpCommandNoDelay_3D(double x, double y, double z); /* 56 */
KORVANE_API int ChangePensCommand_3D(uint8_t pen);                   /* 23 */
KORVANE_API int EndCommand_3D(void);                                 /* 24 */
/* 616: new Z offset in mm, reached in Z jump steps; -1 for one that is not finite or beyond the Z
 * field's full scale (the offset stays). */
KORVANE_API int JumpCommand_Z(double offset);
/* 630: Z base position preset (nonzero: the high one). 645: mode 1: Z from the corrected point. */
KORVANE_API void SetDynamicAxisHomePos(int flag);
KORVANE_API void SetDynamicAxisCorrect(int mode, double unused1, double unused2, double unused3);
/* 27: dynamic axis mode (nonzero: on, block streaming), direction (0 +X, 1 -X, 2 +Y, 3 -Y), unused,
 * settle distance, microseconds added before each bitmap line. */
KORVANE_API int SetDynamicAxisParameters(int mode, int direction, double unused, double settle,
                                         int timeValue);
/* 28: jump that follows the moving work, optional wait for the settle distance; `distance` receives the
 * distance travelled. -1 when the jump or the wait is refused, or the distance or offset would not be a
 * number; the current position and `distance` are then left as they were. */
KORVANE_API int JumpCommand_DynamicAxis(double x, double y, double z, int delayFlag, int jumpFlag,
                                        double extra, double *distance);
/* 29: mm/s; -1 for a speed whose travel over the longest job (2^31 - 1 delay words) is no number. */
KORVANE_API int SetDynamicAxisSpeed(double speed);
KORVANE_API void SubtractDynamicAxisDistance(double distance); /* 30: ignored when the result is no number */
KORVANE_API int JumpCommand_DynamicAxisReset(double x, double y, double z); /* 31 */
KORVANE_API void SetDynamicAxisFlag(int flag); /* 41: 1: the ramped axis moves the work */
/* 38, 39: dry run: nothing is stored; EndTimeEstimate gives the job's time in microseconds since the
 * last ReadyMark or ResetDataStream (0.0 without a connection). */
KORVANE_API void BeginTimeEstimate(void);
KORVANE_API double EndTimeEstimate(void);

/* ---- immediate scanner moves: 1, or -1 when the board did not take the move ----
 * A coordinate or offset that is NaN or infinite, a target that no list jump from the current position
 * could reach (more steps than one segment holds), or a corrected position that is no number is refused
 * (-1): nothing is sent, nothing changes. */

KORVANE_API int Goto_XY(double x, double y);              /* 613 */
KORVANE_API int Goto_XY_3D(double x, double y, double z); /* 21 */
/* 48: from the position read from the board, in two steps. */
KORVANE_API int Goto_XYZ(double x, double y, double z);
/* 614: new Z offset in mm, moved to at once; -1 as for 616. */
KORVANE_API int Offset_Z(double offset);
/* 51: the corrected position of (x, y) mm, without moving; -1, outputs untouched, for an input or a
 * result that is not a number. */
KORVANE_API int TransformPosition(double x, double y, double *outX, double *outY);

/* ---- correction files ----
 * Point files: "SIZE:<range x> X <range y>", then five lines per point (number from 1, nominal x, y,
 * measured x, y); table files: 65 x 65 entries of three little-endian int16 (0, dX, dY); INI grid
 * files: section "BLCorrectData" with RangeX, RangeY, XSize, YSize and X-c-r, MX-c-r, Y-c-r,
 * MY-c-r, Z-c-r, MZ-c-r per point (column c, row r). Files are written whole through a temporary
 * file (CRLF line ends), so a failed conversion leaves the old file as it was; a file with more than
 * one hard link is written in place once the content is ready. Files are read only when they are
 * regular files (no device, pipe or folder) of at most 256 MiB (table files: their first 25,350
 * bytes). Grids that are
 * interpolated with splines (52, 57, 58, 108, 110) are square with an odd side of at least 3. */

/* 49: point file to a table file for the current field size and galvo protocol: 1; -1 for a null
 * path, a point file that is missing or refused, or a table file that cannot be written or is no
 * regular file (a device, or a link to one, is left as it is). */
KORVANE_API int ConvertCorrectFileToTable(const char *pointFile, const char *tableFile);
/* 50: resamples a point file onto a columns x rows grid (each at least 2) over the field size, or
 * over the range in the first line of an existing `outFile`: 1; 0 for a null path, a point file that
 * is missing or refused, an existing `outFile` without a "SIZE:" first line or that is no regular
 * file, or a failed write. */
KORVANE_API int ConvertCorrectFileToPoints(const char *pointFile, const char *outFile, int columns, int rows);
/* 52: corrects columns x rows points (px, py) with a measured grid (nominal gridX, gridY; measured
 * gridMX, gridMY) into outX, outY: 1; -1 for a null array, a refused grid, a negative count, or a grid
 * value, point or result that is not a number (outputs untouched). */
KORVANE_API int CorrectPoints(int gridColumns, int gridRows, double *gridX, double *gridY, double *gridMX,
                              double *gridMY, int columns, int rows, double *px, double *py, double *outX,
                              double *outY);
/* 57: resamples an INI grid file onto columns x rows (each at least 2) into `iniOut` (an existing
 * other file keeps its other keys; the same path is rewritten): 1; 0 for a null path, a missing or
 * refused `iniIn`, or a failed write. */
KORVANE_API int ResampleCorrectFile(const char *iniIn, const char *iniOut, int columns, int rows);
/* 58: as 57 on the file's own grid, with Z and MZ recomputed from the current Z settings: 1; -1 on
 * failure. */
KORVANE_API int RebuildCorrectFile(const char *iniIn, const char *iniOut);
/* 108: updates MX, MY of an INI grid file from a measurement file (lines "<point> <x> <y>", point
 * numbers from 1 in row-major order; "//" and ";" lines are comments): 1; -1 INI file unreadable,
 * refused or not written; -2 measurement file does not open; -3 its data line count is not the grid's
 * point count; -4 a data line without exactly three fields; -5 a point number out of range; -6 a
 * point number twice; -7 the measured points lie beyond 0.6 of the range, on the wrong side of the
 * centre or not strictly increasing along rows (x) and columns (y). Works without a connection. */
KORVANE_API int ApplyCorrectMeasure(const char *measureFile, const char *iniFile);
/* 110: rotates (degrees), scales and offsets the grid of an INI grid file and rewrites its MX, MY:
 * 1; -1 when the file cannot be read, is refused or is not written. Works without a connection. */
KORVANE_API int ApplyCorrectTransform(const char *iniFile, double angleDegrees, double scaleX, double scaleY,
                                      double offsetX, double offsetY);

/* ---- FPGA image and board correction ---- */

/* 533: deciphers an FPGA image file (int32 image length, then the image in AES-128-CBC with the
 * library's key) and downloads the image to the board: 1; -1 no file at `path` (nothing sent);
 * -2 the file is rejected (nothing sent; also a device, pipe, folder or a file beyond 64 MiB), a transfer
 * fails or the board does not count the whole image, and without a connection. */
KORVANE_API int LoadFPGA_FirmwareProgram(const char *path);
/* 617: switches the board's own correction on or off (only the low byte of `enable` counts). */
KORVANE_API bool EnableCorrect(int enable);
/* 618: reads back three correction values of the board: 1; -1 without a device, for a null output
 * or a failed read (then the outputs hold what arrived: zeros when nothing did); -2, -3 when the
 * first or the second closing packet fails. */
KORVANE_API int GetCorrectionData(int16_t *x, int16_t *y, int16_t *z);

/* ---- string cipher (no connection needed) ----
 * AES-128-CBC with the library's key (configuration: KORVANE64_KEY_FILE names a file whose first
 * line is the 16-character key) and a zero initial chain; false when no key is configured. */

/* 12: enciphers `length` bytes of `text` (1..176; zero-padded to whole 16-byte blocks, read no
 * further than its terminator) and writes the base64 text with its terminator to `out` (256 bytes);
 * `outLength` receives the text length. */
KORVANE_API bool EncryptString(const char *text, int length, char *out, int *outLength);
/* 13: decodes up to `length` base64 characters (stopping at '=' or any other character), deciphers
 * them and writes the text up to its first zero byte, with a terminator, to `out` (256 bytes);
 * `outLength` receives the deciphered byte count. False (outputs untouched) when the byte count is 0
 * or not a multiple of 16, or the text would not fit 255 characters. */
KORVANE_API bool DecryptString(const char *base64, int length, char *out, int *outLength);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE64_H */
