// The board-control object: all state of one connection of Korvane64.
#pragma once

#include "korvane/board/board_status.h"
#include "korvane/board/event.h"
#include "korvane/correction/correct_manager.h"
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

/// Point-buffer entry: input x, y, z then corrected x, y, z (mm).
struct tagCorrectPoint {
    double x, y, z, cx, cy, cz;
};

/// One entry of the scanner Z table: field size in mm and Z value.
struct tagZData {
    double fieldSize = 0, z = 0;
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
    CDax_USBControl(const CDax_USBControl&) = delete;
    CDax_USBControl& operator=(const CDax_USBControl&) = delete;

    // ---- device lock ----
    bool LockDevice();
    bool UnlockDevice();
    /// Scoped hold of the device lock; false when the device is missing.
    class DeviceGuard {
    public:
        explicit DeviceGuard(CDax_USBControl& c) : m_c(c), m_held(c.LockDevice()) {}
        ~DeviceGuard() { release(); }
        DeviceGuard(const DeviceGuard&) = delete;
        DeviceGuard& operator=(const DeviceGuard&) = delete;
        explicit operator bool() const { return m_held; }
        void release()
        {
            if (m_held)
                m_c.UnlockDevice();
            m_held = false;
        }

    private:
        CDax_USBControl& m_c;
        bool m_held;
    };

    int SetGalvaProtocol(int protocol);
    int GetGalvaProtocol() const;
    int SetJumpOptimizeDist(double distance);
    double GetJumpOptimizeDist() const;
    int GetZBasePos() const;
    int SetZBasePos(int position);
    int SetPlaneCorrectMode(int mode);

    // ---- open and close ----
    int OpenSession(int index, void* window, bool direct);
    int OpenDeviceOnly(int index, void* window);
    void CloseSession();
    void CloseDeviceOnly();
    void ReleaseBoardLock();
    int ReadUSB_BoardSN(char* text);

    // ---- board command protocol ----
    /// One vendor request on the control endpoint; the caller holds the device lock.
    bool ControlTransfer(korvane::usb::Direction dir, std::uint8_t request, std::uint8_t* data, std::size_t length);
    bool SendBoardCommand(const std::uint8_t* packet, std::size_t length);
    /// Command packet with operation `op` and operand bytes 2 onwards.
    bool SendOperation(std::uint8_t op, std::initializer_list<std::uint8_t> operands, std::size_t length = 8);
    bool SendRequest(std::uint8_t request, std::uint8_t b0 = 0, std::uint8_t b1 = 0);
    int ReadBoardStatus();
    bool ResetBoardState();
    bool ReadReceivedCount(int& count);
    std::uint32_t GetBoardLevel();
    bool TestScanStatusWord();
    /// The cached fourth scanner status word is not 0xF000.
    bool ScanStatusWordSet() const;
    bool SetEepromAddress(unsigned address);
    bool ReadEeprom(unsigned address, std::uint8_t* out16);
    bool WriteEeprom(unsigned address, const std::uint8_t* two);
    bool ReadScannerPosition(int& x, int& y, int& z, int* w);
    bool WriteScannerPosition(int fromX, int fromY, int toX, int toY, int fromZ, int toZ);
    bool SetImmediateMoveStep(int value);
    tagBoardStatus StatusSnapshot() const;

    int GetDaxInterfaceVersion(char* text);
    int GetUSB_FirmwareVersion(char* text);
    int GetFPGA_FirmwareVersion(char* text);
    std::uint8_t GetMarkStatus() const;
    int GetMarkTime();
    bool GetMarkCounts(std::uint8_t* count1, std::uint8_t* count2);
    bool GetLaserAndScannerStatus(int* laser, int* scanner);
    bool GetScannerPosition(float* x, float* y);
    bool Read_Board_Info(std::uint8_t* block64);
    bool SwitchStatusRegister(std::uint8_t reg, std::uint16_t value, std::uint8_t readBack, std::uint8_t* block64);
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
    bool GetExternalStartStopSignal(int* start, int* stop);
    bool ResetStartStopSignal();

    // ---- step motors (axis 0 X, 1 Y, 2 Z, 3 R) ----
    int SetStepMotorParameters(int axis, int direction, float unitDistance, float factor1, float factor2,
                               float factor3, float factor4, float startSpeed, float maxSpeed, float acceleration);
    bool SetStepMotorLimitDirect(int bits);
    int SetStepMotorHomeLimitValidSignalLevel(int level);
    bool StartStepMotor(int axis, float distance, std::uint32_t topSpeed, std::uint32_t startSpeed,
                        std::uint32_t rampTime);
    bool StopStepMotor(int axis);
    bool ReturnHome(int axis, int speed);
    bool StepMotorZeroCounter(int axis);
    bool GetStepMotorPosition(int axis, float* position);
    /// Home, limit or motor bit of each axis (outputs may be null); `kind` 0 home, 1 limit, 2 motor.
    void GetStepMotorBits(int kind, std::uint8_t* x, std::uint8_t* y, std::uint8_t* z, std::uint8_t* r);
    bool RunStepMotor(int axis, int direction, std::uint32_t speed, std::uint32_t rampStep, std::uint32_t rampCount);

    // ---- pens ----
    int SetMarkParameter(int pen, int repeatCount, int mode, const float values[14]);
    int SetOptimizeParameters(int pen, double leadInTime, double leadOutTime, int minJumpDelay,
                              double variableJumpDistance, int compensation, int endDelay);
    bool DownloadMarkParameters();
    bool SetFirstMarkParameter(int pen);
    /// Sends the 256 board records; false when a step of the download failed.
    bool DownloadPenTable(const tagPenParam* table);

    /// A status request into the cache when no job runs (the stream thread's poll answers
    /// while one runs): 1, 0 on a refused lock, -1 on a failed transfer.
    int RefreshStatus(std::uint8_t request, int length, void (*parse)(const std::uint8_t*, tagBoardStatus&));
    /// Command packet on request 0xBF; the caller holds the device lock.
    bool SendOperationLocked(std::uint8_t op, std::initializer_list<std::uint8_t> operands, std::size_t length = 8);

    // ---- stream buffer and command words ----
    bool WriteCommandWord(std::uint32_t word);
    bool WriteCommand(std::uint64_t word1, std::uint64_t word2, std::uint64_t word3);
    int NullCommand();
    /// Charges a writer's execution time to the list-time accumulators.
    void AddListTime(double microseconds);
    void TraceOut(const char* text, int a, int b);
    int AllocatePointBuffer(int unused);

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
    int GetRotateAngle_R(int unused, float* angle);
    bool SendJobCount();
    bool SendStartRequest();
    /// Failed bulk transfers since the open (each retry counts).
    std::int64_t FailedPieces() const { return m_nFailedPieces.load(); }

    // ---- sub-objects, in construction order ----
    std::mutex m_csDevice;
    tagPoint3D m_ptCurrent;
    tagPenOptimize m_PenOptimize[korvane::list::kPenCount];
    std::vector<tagPolygonOptimize*> m_PolygonOptimize;
    CCorrectManager m_CorrectManager;
    std::int32_t m_nZBasePos = 9000;
    std::vector<tagZData> m_ZData;
    std::mutex m_csTrace;
    std::string m_strSerial;

    // ---- device ----
    std::unique_ptr<korvane::usb::Device> m_pDevice;
    korvane::usb::Endpoint* m_pBulkOutEndPoint = nullptr;
    korvane::usb::Endpoint* m_pBulkInEndPoint = nullptr;
    korvane::usb::ControlEndpoint* m_pControlEndPoint = nullptr;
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
        void operator()(std::uint8_t* p) const { std::free(p); }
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
    std::unique_ptr<korvane::board::Event> m_hWriteDataEnd, m_hReadDataEnd, m_hMarkEnd, m_hStartMark, m_hStopCalcData,
        m_hReadBlock1End, m_hReadBlock2End, m_hWriteBlock1End, m_hWriteBlock2End;
    std::unique_ptr<std::thread> m_pStreamThread;

private:
    struct JobState;
    enum class Burst { Sent, BoardEnded, Stopped, Failed };

    void CreateEvents();
    void DestroyEvents();
    void SetPenDefaults();
    void StopStreamThread();
    bool PreviewExchange(std::uint8_t op, std::uint8_t light);
    void RunJob();
    void RunRingCycle(JobState& st, std::int64_t produced);
    void RunBlockCycle(JobState& st, std::int64_t produced);
    Burst SendBurst(JobState& st, std::uint32_t start, int pieces, std::uint32_t valid, bool failureRule);
    Burst SendPieces(JobState& st, std::uint32_t start, int pieces, std::uint32_t valid, bool failureRule);
    bool WaitForReader(korvane::board::Event* readEvent);
    bool StartBoard(JobState& st);

    // Gate of the parked stream thread: a run request stays until the thread takes it.
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_bRunRequested = false;
    std::atomic<std::int64_t> m_nFailedPieces{0};
    std::unique_ptr<std::uint8_t[]> m_pPieceScratch;
};
