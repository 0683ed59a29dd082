// The board-control object: all state of one connection of Korvane64.
#pragma once

#include "korvane/board/board_status.h"
#include "korvane/board/event.h"
#include "korvane/correction/correct_manager.h"
#include "korvane/correction/correction_files.h"
#include "korvane/correction/scanner_z_file.h"
#include "korvane/list/pen_table.h"
#include "korvane/usb/usb.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct tagPoint3D {
    double x = 0, y = 0, z = 0;
};

struct tagPolygonOptimize;

/// One step-motor axis.
struct tagStepMotor {
    std::int32_t direction = 0;
    double unitDistance = 4.0;
    double factor[4] = {200, 1, 1, 1};
    double startSpeed = 200;
    double maxSpeed = 200;
    double acceleration = 0;
    double unitsPerPulse = 0;
};

namespace korvane::board {

constexpr std::uint32_t kStreamBytes = 0x2000000; // 32 MiB ring
constexpr std::uint32_t kBlockBytes = 0x200000;   // 2 MiB block
constexpr std::uint32_t kPieceBytes = 0x10000;    // one bulk transfer
constexpr int kBlocksPerRing = 16;
constexpr int kPiecesPerBlock = 32;
constexpr unsigned kBulkTimeoutMs = 2000;
/// Tries of one bulk piece before the job is given up.
constexpr int kPieceTries = 8;

enum OpenCode {
    kOpenOk = 1,
    kNoBoard = -1,
    kDeviceNotOpen = -2,
    kNoStreamBuffer = -3,
    kBoardHeld = -7,
    kBadSerial = -8,
};

} // namespace korvane::board

class CDax_USBControl {
public:
    CDax_USBControl();
    virtual ~CDax_USBControl();
    CDax_USBControl(const CDax_USBControl &) = delete;
    CDax_USBControl &operator=(const CDax_USBControl &) = delete;

    // ---- device lock ----
    bool LockDevice();
    bool UnlockDevice();
    /// Scoped hold of the device lock; false when the device is missing.
    class DeviceGuard {
    public:
        explicit DeviceGuard(CDax_USBControl &c) : m_c(c), m_held(c.LockDevice()) {}
        ~DeviceGuard() { release(); }
        DeviceGuard(const DeviceGuard &) = delete;
        DeviceGuard &operator=(const DeviceGuard &) = delete;
        explicit operator bool() const { return m_held; }
        void release() {
            if (m_held) m_c.UnlockDevice();
            m_held = false;
        }

    private:
        CDax_USBControl &m_c;
        bool m_held;
    };

    /// Holds the host lock for one export call: the calls that read or change the correction, the
    /// pens, the position or the stream writer of this object run one at a time, whatever thread
    /// the host calls from. The stream thread never takes it, so a writer that waits for room in the
    /// ring while holding it cannot block the thread that makes the room.
    class HostLock {
    public:
        explicit HostLock(CDax_USBControl &c) : m_lock(c.m_csHost) { c.TakeScannerHome(); }

    private:
        std::lock_guard<std::recursive_mutex> m_lock;
    };
    /// The position the stream thread reported at the end of a job (x and y at 0) becomes current.
    void TakeScannerHome();

    int SetGalvaProtocol(int protocol);
    int GetGalvaProtocol() const;
    int SetJumpOptimizeDist(double distance);
    double GetJumpOptimizeDist() const;
    int GetZBasePos() const;
    int SetZBasePos(int position);
    int SetPlaneCorrectMode(int mode);

    // ---- open and close ----
    int OpenSession(int index, void *window, bool direct);
    int OpenDeviceOnly(int index, void *window);
    void CloseSession();
    void CloseDeviceOnly();
    void ReleaseBoardLock();
    int ReadUSB_BoardSN(char *text);

    // ---- board command protocol ----
    /// One vendor request on the control endpoint; the caller holds the device lock.
    bool ControlTransfer(korvane::usb::Direction dir, std::uint8_t request, std::uint8_t *data,
                         std::size_t length);
    bool SendBoardCommand(const std::uint8_t *packet, std::size_t length);
    /// Command packet with operation `op` and operand bytes 2 onwards.
    bool SendOperation(std::uint8_t op, std::initializer_list<std::uint8_t> operands, std::size_t length = 8);
    bool SendRequest(std::uint8_t request, std::uint8_t b0 = 0, std::uint8_t b1 = 0);
    int ReadBoardStatus();
    bool ResetBoardState();
    bool ReadReceivedCount(int &count);
    std::uint32_t GetBoardLevel();
    bool TestScanStatusWord();
    /// The cached fourth scanner status word is not `req::kScanWordKeepsPosition`.
    bool ScanStatusWordSet() const;
    bool SetEepromAddress(unsigned address);
    bool ReadEeprom(unsigned address, std::uint8_t *out16);
    bool WriteEeprom(unsigned address, const std::uint8_t *two);
    bool ReadScannerPosition(int &x, int &y, int &z, int *w);
    bool WriteScannerPosition(int fromX, int fromY, int toX, int toY, int fromZ, int toZ);
    bool SetImmediateMoveStep(int value);
    tagBoardStatus StatusSnapshot() const;

    int GetDaxInterfaceVersion(char *text);
    int GetUSB_FirmwareVersion(char *text);
    int GetFPGA_FirmwareVersion(char *text);
    std::uint8_t GetMarkStatus() const;
    int GetMarkTime();
    bool GetMarkCounts(std::uint8_t *count1, std::uint8_t *count2);
    bool GetLaserAndScannerStatus(int *laser, int *scanner);
    bool GetScannerPosition(float *x, float *y);
    bool Read_Board_Info(std::uint8_t *block64);
    bool SwitchStatusRegister(std::uint8_t reg, std::uint16_t value, std::uint8_t readBack,
                              std::uint8_t *block64);
    int Goto_Z(int target);
    int GetZPosition();

    // ---- laser ----
    int SetLaserMode(int type, int standbyEnable, float frequency, float duty);
    void DisableLaserGalvoErr(std::uint8_t setting);
    int SetLaserModeEx(int type, int standbyEnable, float frequency, float duty, int field4, int field2);
    bool SetIPG_DibMode(int flag);
    bool LaserSignalOn();
    bool LaserSignalOff();
    bool SetFiberLaserEn(int enable);
    int LaserSignalOffset(int offset);
    bool OpenGuideLight();
    bool CloseGuideLight();
    std::uint8_t GetLaserGalvoErrSetting() const;
    bool Pym2CloseLaser(std::uint8_t flag);
    bool Pym2Is2D(std::uint8_t flag);
    bool SPI_SimmerCurrent(double percent);
    bool SPI_ModeSelect(int mode);
    bool SPI_WaveForm(int wave);
    bool SendStandby(int type, int standbyEnable, float frequency, float duty);
    bool SendPym2Flags();

    // ---- IO and AD ----
    bool InitAD();
    int GetAD();
    bool Write_IO_Port(std::uint8_t value);
    bool Write_IO_Port_2(std::uint8_t bits, std::uint8_t value);
    std::uint8_t GetOutputPortState() const;
    int Read_IO_Port();
    int SetInputSignalLevel(int level);
    int SetExternalStartSignalMode(int mode);
    bool GetExternalStartStopSignal(int *start, int *stop);
    bool ResetStartStopSignal();

    // ---- step motors (axis 0 X, 1 Y, 2 Z, 3 R) ----
    int SetStepMotorParameters(int axis, int direction, float unitDistance, float factor1, float factor2,
                               float factor3, float factor4, float startSpeed, float maxSpeed,
                               float acceleration);
    bool SetStepMotorLimitDirect(int bits);
    int SetStepMotorHomeLimitValidSignalLevel(int level);
    bool StartStepMotor(int axis, float distance, std::uint32_t topSpeed, std::uint32_t startSpeed,
                        std::uint32_t rampTime);
    bool StopStepMotor(int axis);
    bool ReturnHome(int axis, int speed);
    bool StepMotorZeroCounter(int axis);
    bool GetStepMotorPosition(int axis, float *position);
    /// Home, limit or motor bit of each axis (outputs may be null); `kind` 0 home, 1 limit, 2 motor.
    void GetStepMotorBits(int kind, std::uint8_t *x, std::uint8_t *y, std::uint8_t *z, std::uint8_t *r);
    bool RunStepMotor(int axis, int direction, std::uint32_t speed, std::uint32_t rampStep,
                      std::uint32_t rampCount);

    // ---- pens ----
    int SetMarkParameter(int pen, int repeatCount, int mode, const float values[14]);
    int SetOptimizeParameters(int pen, double leadInTime, double leadOutTime, int minJumpDelay,
                              double variableJumpDistance, int compensation, int endDelay);
    bool DownloadMarkParameters();
    bool SetFirstMarkParameter(int pen);
    /// Sends the 256 board records; false when a step of the download failed.
    bool DownloadPenTable(const tagPenParam *table);

    /// A status request into the cache when no job runs (the stream thread's poll answers
    /// while one runs): 1, 0 on a refused lock, -1 on a failed transfer.
    int RefreshStatus(std::uint8_t request, int length,
                      void (*parse)(const std::uint8_t *, tagBoardStatus &));
    /// Command packet on request `req::kCommand`; the caller holds the device lock.
    bool SendOperationLocked(std::uint8_t op, std::initializer_list<std::uint8_t> operands,
                             std::size_t length = 8);

    // ---- stream buffer and command words ----
    bool WriteCommandWord(std::uint32_t word);
    bool WriteCommand(std::uint64_t word1, std::uint64_t word2, std::uint64_t word3);
    int NullCommand();
    /// Charges a writer's execution time to the list-time accumulators.
    void AddListTime(double microseconds);
    void TraceOut(const char *text, int a, int b);
    int AllocatePointBuffer(int unused);

    // ---- list commands: jumps, points, bitmaps, vectors, 3D, dynamic axis, step motors, energy ----
    /// Jump with jump delay; `optimise` splits long jumps at the jump-optimise distance. 1 or -1.
    int JumpWithDelay(const tagPoint3D &target, bool is3D, bool optimise);
    /// Fast jump: no null command, no last-step word, the first half at double step. 1 or -1.
    int JumpNoDelay(const tagPoint3D &target, bool is3D);
    /// The job's one PA/MO delay word (first time only), then a null command.
    bool WritePaMoWord();
    int MarkPoint(const tagPoint3D &point, int mode, int value, bool is3D);
    /// Bitmap line variants (see korvane/list/point_writer.cpp).
    enum class BitmapVariant { Plain, LeadIn, PercentPower, PulseRatio };
    int MarkBitmap(BitmapVariant variant, int mode, int count, const double *x, const double *y,
                   const double *z, const int *values, bool is3D);
    int MarkBitmapDot();
    int DelayCommand(std::int64_t microseconds);
    int InputCommand(std::uint8_t input);
    int OutputCommand(std::uint8_t a, int b, int c, int d);
    int ChangePensCommand(int pen, bool is3D);
    int SetPulseWidth(int pen, int a, int b);
    int EndCommand(bool is3D);
    bool SetDelayPA_MO(float milliseconds);
    bool SetScannerIntervalsMode(int mode);
    int MarkCommand_Vector(int count, const double *x, const double *y, const double *z);
    int Super_MarkCommand_Vector(int count, int type, const double *x, const double *y, const double *z);
    void SetPolygonOptimize(int mode, int factorMode, int count, const double *angles, const double *factors);
    void ClearPolygonOptimize();
    /// Corner factor of the current factor mode for a corner angle in radians.
    double CornerFactor(double angle) const;
    /// Polyline writer behind both vector exports; `type` -1 is the plain polyline.
    int WritePolyline(int count, int type, const double *x, const double *y, const double *z);
    /// Corner words at c; gives whether any was written and the post-corner time.
    int WriteCorner(const tagPoint3D &a, const tagPoint3D &c, const tagPoint3D &b, bool is3D,
                    double &postCorner);
    /// End word of a polyline at `point`, with laser-off compensation and the pen's end delay.
    bool WriteEndWord(std::uint32_t opcode, const tagPoint3D &point, bool is3D);
    int Set3DOffset(double x, double y);
    void SetDynamicAxisHomePos(int flag);
    int JumpCommand_Z(double offset);
    int SetDynamicAxisParameters(int mode, int direction, double unused, double settle, int timeValue);
    int JumpCommand_DynamicAxis(double x, double y, double z, int delayFlag, int jumpFlag, double extra,
                                double *distance);
    int SetDynamicAxisSpeed(double speed);
    void SubtractDynamicAxisDistance(double distance);
    int JumpCommand_DynamicAxisReset(double x, double y, double z);
    void SetDynamicAxisFlag(int flag);
    void SetDynamicAxisCorrect(int mode);
    int MoveStepMotorCommand_XY(double x0, double y0, double x1, double y1);
    int MoveStepMotorCommand_Z(double from, double to);
    int RotateStepMotorCommand_R(float angle);
    int MoveStepMotorCommand_Ramp(int axis, int directionFlag, int single, int *period, double distance);
    int MoveStepMotorCommand_Axis(int axis, double distance);
    double GetStepMotorUnitRatio(int axis) const;
    void BeginTimeEstimate();
    double EndTimeEstimate();
    void SetEdgeEnergy(int mode, double ratio);
    void SetEdgeEnergyRange(int mode, double ratio, double upper, double lower);
    void AdjustEnergy(int mode, double time, double amplitude);
    int SetDefocusOffset(double value);
    int Goto_XY(double x, double y, double z, bool is3D);
    int Goto_XYZ(double x, double y, double z);
    int Offset_Z(double offset);

    /// Distance the moving work has travelled at the present list time (mm, along its axis).
    double DynamicAxisOffset() const;
    // The list writers' road through the coordinate pipeline (korvane/list/list_points.cpp).
    /// Entries from `start` to `end` (mark or jump steps); their count, or -1 when the segment is refused.
    int ListFillSegment(const tagPoint3D &start, const tagPoint3D &end, bool mark, bool includeStart,
                        bool includeEnd);
    /// One entry at `point`.
    void ListFillPoint(const tagPoint3D &point);
    /// False, with nothing written, when the dynamic axis would have to wait longer than a job holds.
    [[nodiscard]] bool ListCorrect(int count, bool is3D, int markFlag, int pulseFlag);
    /// A positioned command for entry `index`: opcode with Z, then the X and Y words.
    /// `withZ` false: the position words only, the first word stays the opcode.
    bool WriteEntry(std::uint32_t opcode, int index, bool is3D, bool withZ = true);
    /// Room for `entries` point-buffer entries that a writer places itself; false when it cannot grow.
    bool EnsurePointEntries(int entries);
    /// Charges list time, the adjust-energy ramp's time and the dynamic-axis time separately.
    void Charge(double list, double adjust, double dynamic);

    double m_dDelayPA_MO = 7.0;
    std::int32_t m_nPolygonOptimizeMode = 0;
    std::int32_t m_nCornerFactorMode = 0;
    std::uint8_t m_bFillObject = 0;
    std::int32_t m_nTestOffsetZ = 0;
    double m_dTestOffsetZ = 0, m_dTestVectorSpeed[3] = {};
    std::int32_t m_nDynamicAxisParam = 0;
    double m_dDynamicAxisParam = 0;
    double m_dStepMotorListTiming = 0;

    // ---- stream thread and run control ----
    void StreamThreadProc();
    int ZeroCounter();
    void ResetStream();
    bool ReadyMark();
    bool ReadyPreview();
    bool ResetDataStream();
    bool StartReadDataThread();
    bool StartMark();
    void WriteDataEnd();
    void SetOverallMarkCounts(int count);
    bool IsReadDataEnd();
    bool IsMarkEnd();
    std::int64_t GetProducedData() const;
    bool StopMark();
    bool StopPreview();
    bool StopCalcData();
    int SuspendMarking();
    int ResumeMarking();
    int GetRotateAngle_R(int unused, float *angle);
    bool SendJobCount();
    bool SendStartRequest();
    /// A job is under way from StartReadDataThread until the board has finished marking it
    /// (IsMarkEnd), or while the stream thread still runs one.
    bool JobUnderWay();
    /// Failed bulk transfers since the open (each retry counts).
    std::int64_t FailedPieces() const { return m_nFailedPieces.load(); }

    // ---- FPGA image download and board correction switch ----
    int LoadFPGA_FirmwareProgram(const char *path);
    bool DownloadFirmware(const char *path);
    bool EnableCorrect(int enable);
    int GetCorrectionData(std::int16_t *x, std::int16_t *y, std::int16_t *z);

    // ---- correction files and conversions (korvane/correction/correction_file_methods.cpp) ----
    int ConvertCorrectFileToTable(const char *pointFile, const char *tableFile);
    int ConvertCorrectFileToPoints(const char *pointFile, const char *outFile, int columns, int rows);
    int ResampleCorrectFile(const char *iniIn, const char *iniOut, int columns, int rows);
    int RebuildCorrectFile(const char *iniIn, const char *iniOut);
    int ApplyCorrectMeasure(const char *measureFile, const char *iniFile);
    int ApplyCorrectTransform(const char *iniFile, double angleDegrees, double scaleX, double scaleY,
                              double offsetX, double offsetY);
    CIniReader m_IniReader, m_IniReaderCorrect;
    std::vector<tagCorrectData> m_CorrectData;

    // ---- sub-objects, in construction order ----
    std::recursive_mutex m_csHost; // see HostLock
    std::mutex m_csDevice;
    tagPoint3D m_ptCurrent;
    tagPenOptimize m_PenOptimize[korvane::list::kPenCount];
    std::vector<tagPolygonOptimize *> m_PolygonOptimize;
    CCorrectManager m_CorrectManager;
    std::int32_t m_nZBasePos = 9000;
    std::vector<tagZData> m_ZData;
    std::mutex m_csTrace;
    std::string m_strSerial;

    // ---- device ----
    std::unique_ptr<korvane::usb::Device> m_pDevice;
    korvane::usb::Endpoint *m_pBulkOutEndPoint = nullptr;
    korvane::usb::Endpoint *m_pBulkInEndPoint = nullptr;
    korvane::usb::ControlEndpoint *m_pControlEndPoint = nullptr;
    std::atomic<bool> m_bDeviceLocked{false};

    // ---- shared settings ----
    std::atomic<int> m_nGalvoProtocol{1};
    std::uint8_t m_bZFormula = 0;
    mutable std::mutex m_csStatus; // guards m_Status and m_BoardInfo between the stream thread and the host
    tagBoardStatus m_Status;
    std::uint8_t m_BoardInfo[64] = {};
    tagPenParam m_PenParam[korvane::list::kPenCount];
    tagPenTiming m_PenTiming[korvane::list::kPenCount];
    double m_dPenMarkStep[korvane::list::kPenCount];
    double m_dPenJumpStep[korvane::list::kPenCount];
    double m_dPenMarkSpeed[korvane::list::kPenCount] = {};
    std::int32_t m_nCurrentPen = 0;
    double m_dMarkStep = 0.02, m_dJumpStep = 0.2;
    double m_dFieldSizeX = 110, m_dFieldSizeY = 110;
    double m_dBitsPerMmX = 65536.0 / 110, m_dBitsPerMmY = 65536.0 / 110;
    double m_dMmPerBitX = 110.0 / 65536, m_dMmPerBitY = 110.0 / 65536;
    double m_dHalfDiagonal = 500;
    std::int32_t m_nLaserType = 1;
    std::int32_t m_nLaserModeBits[6] = {};
    std::uint8_t m_bIPG_DibMode = 0;
    std::uint8_t m_bGalvoErrSetting = 0;
    std::uint8_t m_bPym2Is2D = 0, m_bPym2CloseLaser = 0;
    tagStepMotor m_StepMotor[4];
    std::uint8_t m_nOutputPortState = 0;
    std::int32_t m_nPlaneCorrect = -1;
    std::int32_t m_nScannerIntervalsMode = 0; // read by the pen derivation
    double m_dJumpOptimizeDist = 0;
    std::vector<double> m_pZParam, m_pZParamPos;
    std::int32_t m_nZParamCount = 0;
    double m_dZParamRange = 0;

    // ---- energy settings that size the point buffer ----
    std::int32_t m_nEdgeEnergyMode = 0;
    double m_dEdgeEnergyRatio = 1.0;
    std::int32_t m_nEnergyMode = 0;
    double m_dEnergyRatio = 1.0, m_dEnergyUpper = 50, m_dEnergyLower = 0, m_dEnergyMiddle = 25;
    std::unique_ptr<tagCorrectPoint[]> m_pPointBuffer;
    std::int32_t m_nPointBufferSize = 0;

    // ---- stream buffer and writer ----
    struct FreeDeleter {
        void operator()(std::uint8_t *p) const { std::free(p); }
    };
    /// Zeroed at allocation (calloc: fresh pages, nothing touched until written).
    std::unique_ptr<std::uint8_t[], FreeDeleter> m_pStreamBuffer;
    std::int32_t m_nWriteWraps = 0;
    std::int32_t m_nWriteOffset = 0;
    std::int32_t m_nCurrentBlock = 0;
    std::atomic<std::int64_t> m_nProducedBytes{0}; // also the writer's position as the stream thread sees it
    std::atomic<int> m_nDynamicAxisMode{0};
    std::int32_t m_bTimeEstimate = 0;
    double m_dListTime = 0;
    std::int32_t m_nAdjustEnergyMode = 0;
    double m_dAdjustEnergyElapsed = 0;
    double m_dDynamicAxisTime = 0, m_dDynamicAxisOffset = 0, m_dDynamicAxisSpeedSum = 0;
    std::int32_t m_nDynamicAxisSpeedCount = 0;
    double m_dDynamicAxisDistance = 0;
    double m_dRotateAngleR = 0;
    std::int32_t m_bPaMoDelaySent = 0;
    std::int32_t m_bFirstPenChange = 1;

    // ---- run control ----
    std::atomic<int> m_nStartMode{0};
    std::atomic<int> m_nOverallMarkCounts{0};
    std::atomic<bool> m_bJobRunning{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bThreadIdle{true};
    std::atomic<bool> m_bThreadRun{false};
    std::atomic<bool> m_bJobStarted{false};   // StartReadDataThread since the last stream reset
    std::atomic<bool> m_bScannerHomed{false}; // a job ended with the scanner at 0, 0 (see TakeScannerHome)
    std::unique_ptr<korvane::board::Event> m_hWriteDataEnd, m_hReadDataEnd, m_hMarkEnd, m_hStartMark,
        m_hStopCalcData, m_hReadBlock1End, m_hReadBlock2End, m_hWriteBlock1End, m_hWriteBlock2End;
    std::unique_ptr<std::thread> m_pStreamThread;

    // ---- field, scanner, correction and the coordinate pipeline ----
    // (korvane/correction/field.cpp, korvane/list/coordinate_pipeline.cpp, korvane/list/point_buffer.cpp)

    /// Galvo words of a positioned command: the Z operand of word 1 (bits 0-15), word 2, word 3.
    struct PositionWords {
        std::uint32_t zOperand = 0, word2 = 0, word3 = 0;
    };
    /// Galvo X and Y before they are packed, and their words (see ToGalvoCoordinates).
    struct GalvoXY {
        std::int32_t x = 0, y = 0;
        std::uint32_t word2 = 0, word3 = 0;
    };

    int SetSystemParameters(double fieldX, double fieldY, bool swapXY, bool mirrorX, bool mirrorY,
                            int startMode);
    void UpdateFieldScale();
    /// Recomputes m_dZScale from the Z table and the field size X.
    void UpdateZScale();
    int SetScannerType(int scannerType, const char *path);
    void SetScanAngle(int fThetaMode, double scanAngleDegrees);
    void SetExtraParameters(double a, double b, double c, double d, double e);
    int SetCorrectParameters_0(double barrelX, double barrelY, double parallelX, double parallelY,
                               double trapezoidX, double trapezoidY, double scaleX, double scaleY,
                               double zCoefX, double zCoefY);
    int SetCorrectParameters_1(double scaleX, double scaleY, double zCoefX, const char *pointFile,
                               double parallelX, double parallelY, double trapezoidX, double trapezoidY,
                               double zCoefY);
    int SetCorrectParameters_2(const char *tableFile, double scaleX, double scaleY, double zCoefX,
                               double parallelX, double parallelY, double trapezoidX, double trapezoidY,
                               double zCoefY);
    int SetCorrectParameters_3(const char *iniFile, double scaleX, double scaleY, double zCoefX,
                               double parallelX, double parallelY, double trapezoidX, double trapezoidY,
                               double zCoefY);
    /// Correction file loaders of modes 1, 2 and 3: false when the file is refused (nothing changed).
    bool LoadCorrectPointFile(const char *path);
    bool LoadCorrectTableFile(const char *path);
    bool LoadCorrectIniFile(const char *path);
    /// Makes a measured square grid (row-major, side `side`) the correction of mode 1 (point list) or
    /// mode 3 (spline grid) and its centre entry the correction centre. False, with the grid, the
    /// engine and the centre unchanged, when the engine refuses the grid (side < 3, even, or not
    /// matching the entry count).
    bool InstallCorrectPoints(int mode, std::vector<tagCorrectPoint> points, int side);
    /// Makes a 65 x 65 table (kTableEntries entries) the mode-2 table.
    void InstallCorrectTable(std::unique_ptr<tagCorrectTableEntry[]> table);
    int Set3DXYRatio(double a, double b, double c, double d);
    /// -1 for fewer than two values (nothing changed); 1.
    int Set3DZParameters(const double *values, int count, double range);
    void SetCornerRatio(double ratio);

    /// Entry i of the point buffer, growing the buffer when i lies beyond it.
    tagCorrectPoint &PointEntry(int i);
    void ApplyAxisTransform(tagPoint3D &p) const;
    /// Fills the point buffer with the steps of a segment: 1 with `count` entries, or 0 (nothing
    /// counted) when the segment needs more steps than the limit.
    int SubdivideSegment(tagPoint3D start, tagPoint3D end, bool mark, bool includeStart, bool includeEnd,
                         bool single, int &count);
    /// One entry at (x, y, z) after the axis transform; returns the count, 1.
    int FillPointBuffer(double x, double y, double z);
    /// One entry per pixel (z null: 0); returns the count.
    int FillBitmapPoints(int count, const double *x, const double *y, const double *z);
    /// False when the dynamic axis's wait is refused (see ListCorrect).
    bool CorrectPointBuffer(int count, bool is3D, int markFlag, int pulseFlag);
    void ApplySoftwareCorrection(int count);
    /// Galvo X and Y of a corrected point in mm; in correction mode 2 also rewrites x and y as the
    /// table-corrected point.
    GalvoXY ToGalvoCoordinates(double &x, double &y);
    std::int32_t ToGalvoZ(int index, bool is3D);
    std::int32_t ComputeGalvoZ(const tagCorrectPoint &entry, bool is3D);
    /// False when a Z offset would move Z by more than the galvo's whole range: every Z word after
    /// it would be saturated, so what is kept would not be what was sent.
    bool ZOffsetHeld(double offset) const;
    /// ToGalvoCoordinates on entry `index`'s corrected x, y, then ToGalvoZ, packed for a command.
    PositionWords GalvoWords(int index, bool is3D);
    /// Corrected position of (x, y) in mm through the pipeline; 1.
    int TransformPosition(double x, double y, double *outX, double *outY);

    std::uint8_t m_bSwapXY = 0, m_bMirrorX = 0, m_bMirrorY = 0;
    double m_dZTableBase = 0;
    double m_dZScale = 1.0;
    std::int32_t m_nFThetaMode = 0;
    double m_dScanAngle = 20 * 3.14159265358979323846 / 180;
    double m_dExtraParameters[5] = {};
    std::int32_t m_nCorrectMode = 0;
    double m_dFThetaAngleX = 20 * 3.14159265358979323846 / 180,
           m_dFThetaAngleY = 20 * 3.14159265358979323846 / 180;
    double m_dFThetaDistX = 200, m_dFThetaDistY = 200;
    double m_dCorrectScaleX = 1.0, m_dCorrectScaleY = 1.0;
    double m_dZCoefX = 1.0, m_dZCoefY = 1.0;
    std::vector<tagCorrectPoint> m_pCorrectPoints;
    std::unique_ptr<tagCorrectTableEntry[]> m_pCorrectTable;
    double m_dCorrectCenterX = 0, m_dCorrectCenterY = 0;
    double m_dCornerRatio = 0;
    double m_dZFullScale = 85.0;
    double m_dZOffset = 0;
    std::uint8_t m_bDefocus = 0;
    double m_dZShift = 0;
    double m_dAdjustEnergyTime = 0;
    double m_d3DXYRatio[4] = {1.0, 1.0, 1.0, 1.0};
    double m_d3DOffsetX = 0, m_d3DOffsetY = 0;
    std::int32_t m_nDynamicAxisCorrect = 0;
    std::int32_t m_nDynamicAxisDirection = 0;
    double m_dDynamicAxisSpeed = 1.0;
    std::int32_t m_bDynamicAxisJump = 0;
    std::int32_t m_nDynamicAxisFlag = 0;
    std::int32_t m_nStepMotorPeriod = 0;
    double m_dStepMotorSpeed = 0;

private:
    struct JobState;
    enum class Burst { Sent, BoardEnded, Stopped, Failed };

    void CreateEvents();
    void DestroyEvents();
    void SetPenDefaults();
    void StopStreamThread();
    bool PreviewExchange(std::uint8_t op, std::uint8_t light);
    /// One job from the run request to its end; the end is set also when the job fails by an exception.
    void RunJob();
    void DriveJob(JobState &st);
    void RunRingCycle(JobState &st, std::int64_t produced);
    void RunBlockCycle(JobState &st, std::int64_t produced);
    Burst SendBurst(JobState &st, std::uint32_t start, int pieces, std::uint32_t valid, bool failureRule);
    Burst SendPieces(JobState &st, std::uint32_t start, int pieces, std::uint32_t valid, bool failureRule);
    bool WaitForReader(korvane::board::Event *readEvent);
    bool StartBoard(JobState &st);

    // Gate of the parked stream thread: a run request stays until the thread takes it.
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_bRunRequested = false;
    std::atomic<std::int64_t> m_nFailedPieces{0};
    std::unique_ptr<std::uint8_t[]> m_pPieceScratch;

    // coordinate pipeline
    int SetFileCorrection(int mode, const char *path, double scaleX, double scaleY, double zCoefX,
                          double zCoefY, double parallelX, double parallelY, double trapezoidX,
                          double trapezoidY);
    void GrowPointBuffer(std::int64_t needed);
    bool DynamicAxisStep(int count, int markFlag, int pulseFlag);
    void Apply3DXYCorrection(int count);
    double ZParameterAt(double t) const;
};
