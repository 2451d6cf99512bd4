// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Control ids of the operator window, as its layout table names them. The layout, the window
// and the tests all take them from here; each control's object name is "ctl" and its id.
namespace kalvor {

namespace ctl {
inline constexpr int Quit = 1;
inline constexpr int Send = 4;
inline constexpr int StartStop = 5;
inline constexpr int Address = 1000;
inline constexpr int AddressSpin = 1001;
inline constexpr int Message = 1003;
inline constexpr int Attribute = 1004;
inline constexpr int ComPort = 1005;
inline constexpr int AckPicture = 1006;
inline constexpr int WaitAck = 1008;
inline constexpr int Speed = 1009;
inline constexpr int SendLabel = 1010;
inline constexpr int AckLabel = 1011;
inline constexpr int SendCountLabel = 1012;
inline constexpr int GoodCountLabel = 1013;
inline constexpr int BadCountLabel = 1014;
inline constexpr int SendCount = 1015;
inline constexpr int Delay = 1016;
inline constexpr int ComPortLabel = 1017;
inline constexpr int GoodCount = 1018;
inline constexpr int BadCount = 1019;
inline constexpr int SpeedLabel = 1020;
inline constexpr int IpAddress = 1021;
inline constexpr int IpAddressLabel = 1022;
inline constexpr int Mode = 1023;
inline constexpr int ModeLabel = 1024;
inline constexpr int TargetPort = 1025;
inline constexpr int XorTest = 1026;
inline constexpr int TargetPortLabel = 1027;
inline constexpr int AboutVersion = 1028;
inline constexpr int UseXor = 1032;
inline constexpr int UseParity = 1033;
inline constexpr int Log = 1034;
} // namespace ctl

// Indexes of the Mode list: SERIAL, UDP, TCP.
inline constexpr int kLinkSerial = 0;
inline constexpr int kLinkUdp = 1;
inline constexpr int kLinkTcp = 2;

} // namespace kalvor
