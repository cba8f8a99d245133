// Registers of the bridge's register window (BAR 0) and of its DMA channel blocks.
#pragma once

#include <stdint.h>

namespace nQX9713K000::nQXAPAL000::nVEXLRegisters {

// Window registers.
inline constexpr uint32_t kIdentity = 0x00;
inline constexpr uint32_t kGeometry = 0x0C;         // bits 12-15 log2 link size, 16-19 log2 channel stride, 20-23 log2 channel count
inline constexpr uint32_t kFirstChannelBlock = 0x1C;
inline constexpr uint32_t kInterruptControl = 0x5C; // write-only
inline constexpr uint32_t kInterruptStatus = 0x60;
inline constexpr uint32_t kInterruptQueue = 0x68;
inline constexpr uint32_t kCapabilityWindowControl = 0xC0;
inline constexpr uint32_t kCapabilityWindowBase = 0xE0;

inline constexpr uint32_t geometryLinkSizeLog2(uint32_t geometry) { return (geometry >> 12) & 0xF; }
inline constexpr uint32_t geometryStrideLog2(uint32_t geometry) { return (geometry >> 16) & 0xF; }
inline constexpr uint32_t geometryChannelCountLog2(uint32_t geometry) { return (geometry >> 20) & 0xF; }

// Interrupt control: each item has a disable bit and, above it, an enable bit.
inline constexpr uint32_t kSourceADisable = 1u << 8;
inline constexpr uint32_t kSourceAEnable = 1u << 9;
inline constexpr uint32_t kSourceBDisable = 1u << 10;
inline constexpr uint32_t kSourceBEnable = 1u << 11;
inline constexpr uint32_t kSourceCDisable = 1u << 26;
inline constexpr uint32_t kSourceCEnable = 1u << 27;
inline constexpr uint32_t kSourceDDisable = 1u << 28;
inline constexpr uint32_t kSourceDEnable = 1u << 29;
inline constexpr uint32_t kMasterDisable = 1u << 30;
inline constexpr uint32_t kMasterEnable = 1u << 31;
inline constexpr uint32_t kDisableAll = 0x54000500u;

// Interrupt status and queue.
inline constexpr uint32_t kStatusPending = 1u << 31;
inline constexpr uint32_t kQueueEmpty = 0xFFFFFFFFu;

// Source words.
inline constexpr uint32_t kSourceFpgaIrq = 0x00000200u;
inline constexpr uint32_t kSourceShutdown = 0x00000800u;
inline constexpr uint32_t kSourceDmaChannel = 0x10000000u;
inline constexpr uint32_t kSourceChannelMask = 0x00003FFFu;
inline constexpr uint32_t kSourceMore = 0x40000000u;
inline constexpr uint32_t kSourceGone = 0xFFFFFFFFu;

// Mask bits of enableInterrupts.
inline constexpr uint32_t kEnableSourceA = 0x200u;
inline constexpr uint32_t kEnableSourceB = 0x800u;
inline constexpr uint32_t kEnableSourceC = 0x2000000u;
inline constexpr uint32_t kEnableSourceD = 0x1000000u;

// DMA channel block.
inline constexpr uint32_t kChannelNotification2223 = 0x20; // 64-bit
inline constexpr uint32_t kChannelNotification18 = 0x28;   // 64-bit
inline constexpr uint32_t kChannelNotification1822 = 0x30; // 32-bit
inline constexpr uint32_t kChannelNotificationSize = 0x34; // 32-bit
inline constexpr uint32_t kChannelLinkAddress = 0x48;      // 64-bit
inline constexpr uint32_t kChannelLinkSize = 0x50;
inline constexpr uint32_t kChannelControl = 0x54;
inline constexpr uint32_t kChannelCommand = 0x58;
inline constexpr uint32_t kChannelStopPosition = 0x90;     // 64-bit
inline constexpr uint32_t kChannelPosition = 0xA0;         // 64-bit
inline constexpr uint32_t kChannelBlockExtent = 0xA8;      // bytes of a block the driver touches

inline constexpr uint32_t kCommandStart = 1;
inline constexpr uint32_t kCommandStop = 2;
inline constexpr uint32_t kCommandStartFlagged = 5;
inline constexpr uint32_t kCommandStopAtPosition = 0x2000000;

inline constexpr uint32_t kControlKeptBySetControl = 0xF0FF4FFFu;
inline constexpr uint32_t kControlKeptByNotification = 0xFF00F7FFu;

} // namespace nQX9713K000::nQXAPAL000::nVEXLRegisters
