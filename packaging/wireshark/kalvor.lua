-- SPDX-License-Identifier: GPL-3.0-or-later
-- Kalvor: the message display sign's frames and answers, for Wireshark and tshark.
--
-- A frame: STX, address, attribute, text (SO c stands for c + 0x80, ETB for '|'), CR, ETX, and
-- the XOR checksum byte when it was sent. An answer: ACK 0x06, NAK 0x15 or other bytes.
-- Each answer is paired with the frame before it on the same conversation (the same socket
-- pair, or the same serial line), with the time between them.
--
-- Found on: the serial link type of Kalvor's captures (LINKTYPE_USER0, 147, with Kalvor's
-- 12-byte header), a UDP and TCP port set in the preferences (kalvor.port), and by a heuristic
-- on any UDP or TCP payload that is a frame, or a short answer on a conversation that carried one.
--
-- Installed in Wireshark's global Lua plugin folder; or load it by hand:
--   tshark -X lua_script:/usr/share/kalvor/kalvor.lua -r run.pcapng -Y kalvor

local kalvor = Proto("kalvor", "Kalvor display sign")
local line = Proto("kalvorline", "Kalvor serial line")

local STX, ETX, ACK, CR, SO, NAK, ETB = 0x02, 0x03, 0x06, 0x0D, 0x0E, 0x15, 0x17

local judged_names = {
    [0] = "plain bytes", [1] = "nothing", [2] = "ACK", [3] = "NAK", [4] = "other bytes",
    [5] = "connection closed", [6] = "datagram", [7] = "ICMP unreachable",
    [8] = "echo missing", [9] = "echo differs", [10] = "not awaited", [11] = "echo",
    [12] = "collision",
}

local lf = {
    version = ProtoField.uint8("kalvorline.version", "Header version"),
    direction = ProtoField.uint8("kalvorline.direction", "Direction", base.DEC,
                                 { [0] = "to the sign", [1] = "from the sign" }),
    judged = ProtoField.uint8("kalvorline.judged", "Answer as Kalvor judged it", base.DEC,
                              judged_names),
    com = ProtoField.uint8("kalvorline.com", "COM"),
    speed = ProtoField.uint32("kalvorline.speed", "Speed (Bd)"),
    parity = ProtoField.uint8("kalvorline.parity", "7 data bits, even parity", base.DEC, nil, 0x01),
}
line.fields = lf

local rt_request = frametype and frametype.REQUEST or nil
local rt_response = frametype and frametype.RESPONSE or nil

local f = {
    type = ProtoField.string("kalvor.type", "Type"),
    address = ProtoField.uint8("kalvor.address", "Address"),
    attribute = ProtoField.string("kalvor.attribute", "Attribute"),
    text = ProtoField.string("kalvor.text", "Text"),
    body = ProtoField.bytes("kalvor.body", "Body as sent"),
    etx = ProtoField.bool("kalvor.etx", "Ends with ETX"),
    checksum = ProtoField.uint8("kalvor.checksum", "Checksum", base.HEX),
    checksum_expected = ProtoField.uint8("kalvor.checksum.expected", "Checksum of the bytes",
                                         base.HEX),
    checksum_valid = ProtoField.bool("kalvor.checksum.valid", "Checksum valid"),
    xor_step = ProtoField.uint8("kalvor.xor_step", "XOR test step"),
    answer = ProtoField.string("kalvor.answer", "Answer"),
    answer_bytes = ProtoField.bytes("kalvor.answer.bytes", "Answer bytes"),
    answer_in = ProtoField.framenum("kalvor.answer_in", "Answer in", base.NONE, rt_response),
    answer_to = ProtoField.framenum("kalvor.answer_to", "Answer to", base.NONE, rt_request),
    answer_time = ProtoField.relative_time("kalvor.answer_time", "Answer time"),
}
kalvor.fields = f

local e = {
    bad_checksum = ProtoExpert.new("kalvor.bad_checksum", "Bad checksum",
                                   expert.group.CHECKSUM, expert.severity.ERROR),
    no_etx = ProtoExpert.new("kalvor.no_etx", "Frame without ETX",
                             expert.group.MALFORMED, expert.severity.ERROR),
    orphan = ProtoExpert.new("kalvor.orphan_answer", "Answer to nothing",
                             expert.group.SEQUENCE, expert.severity.WARN),
    no_answer = ProtoExpert.new("kalvor.no_answer", "No answer to this frame",
                                expert.group.SEQUENCE, expert.severity.NOTE),
}
kalvor.experts = { e.bad_checksum, e.no_etx, e.orphan, e.no_answer }

kalvor.prefs.port = Pref.uint("UDP and TCP port", 0,
                              "Decode this UDP and TCP port as Kalvor (0: the heuristic only)")

-- ---- Text: escapes undone, then Windows-1252 as UTF-8 ----

local cp1252 = {
    [0x80] = 0x20AC, [0x82] = 0x201A, [0x83] = 0x0192, [0x84] = 0x201E, [0x85] = 0x2026,
    [0x86] = 0x2020, [0x87] = 0x2021, [0x88] = 0x02C6, [0x89] = 0x2030, [0x8A] = 0x0160,
    [0x8B] = 0x2039, [0x8C] = 0x0152, [0x8E] = 0x017D, [0x91] = 0x2018, [0x92] = 0x2019,
    [0x93] = 0x201C, [0x94] = 0x201D, [0x95] = 0x2022, [0x96] = 0x2013, [0x97] = 0x2014,
    [0x98] = 0x02DC, [0x99] = 0x2122, [0x9A] = 0x0161, [0x9B] = 0x203A, [0x9C] = 0x0153,
    [0x9E] = 0x017E, [0x9F] = 0x0178,
}

local function utf8_char(cp)
    if cp < 0x80 then
        return string.char(cp)
    elseif cp < 0x800 then
        return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40)
    end
    return string.char(0xE0 + math.floor(cp / 0x1000), 0x80 + math.floor(cp / 0x40) % 0x40,
                       0x80 + cp % 0x40)
end

-- The text the sign shows for a body: SO c is c + 0x80, ETB is '|'.
local function decode_text(bytes)
    local out = {}
    local i = 1
    while i <= #bytes do
        local b = bytes[i]
        if b == SO and i < #bytes then
            i = i + 1
            b = bytes[i] + 0x80
        elseif b == ETB then
            b = 0x7C
        end
        out[#out + 1] = utf8_char(cp1252[b] or b)
        i = i + 1
    end
    return table.concat(out)
end

-- ---- Pairing of answers with frames (filled on the first pass) ----

local pending, answer_of, frame_of, kind_of, orphans, seen, times = {}, {}, {}, {}, {}, {}, {}

function kalvor.init()
    pending, answer_of, frame_of, kind_of, orphans, seen, times = {}, {}, {}, {}, {}, {}, {}
end

local function conversation(pinfo, serial_key)
    if serial_key then
        return serial_key
    end
    local a = tostring(pinfo.src) .. ":" .. tostring(pinfo.src_port)
    local b = tostring(pinfo.dst) .. ":" .. tostring(pinfo.dst_port)
    if a > b then
        a, b = b, a
    end
    return a .. "-" .. b
end

local function answer_kind(tvb, judged)
    if tvb:len() == 0 then
        if judged == 5 then
            return "closed"
        end
        return "none"
    end
    local b = tvb(0, 1):uint()
    if tvb:len() == 1 and b == ACK then
        return "ACK"
    elseif tvb:len() == 1 and b == NAK then
        return "NAK"
    end
    return "other"
end

-- ---- The frame and the answer ----

-- Captures keep microseconds: a delay is rounded to them.
local function answer_delay(seconds)
    local us = math.floor(seconds * 1e6 + 0.5)
    return NSTime(math.floor(us / 1e6), (us % 1000000) * 1000)
end

local function find_etx(tvb)
    for i = 0, tvb:len() - 1 do
        if tvb(i, 1):uint() == ETX then
            return i
        end
    end
    return nil
end

local function xor_step_of(body)
    -- "XOR", CR, then the step (one byte, or "20" for 2 and "21" for 3)
    if #body < 5 or body[1] ~= 0x58 or body[2] ~= 0x4F or body[3] ~= 0x52 or body[4] ~= CR then
        return nil
    end
    if #body == 5 then
        return body[5]
    elseif #body == 6 and body[5] == 0x32 and (body[6] == 0x30 or body[6] == 0x31) then
        return body[6] - 0x30 + 2
    end
    return nil
end

local function dissect_frame(tvb, pinfo, tree, key)
    local n = pinfo.number
    local sub = tree:add(kalvor, tvb(), "Kalvor frame")
    sub:add(f.type, "frame")
    local len = tvb:len()
    if len >= 2 then
        sub:add(f.address, tvb(1, 1))
    end
    if len >= 3 then
        sub:add(f.attribute, tvb(2, 1))
    end
    local etx = find_etx(tvb)
    sub:add(f.etx, etx ~= nil)
    local info = "Frame"
    if len >= 3 then
        info = string.format("Frame to %d, attribute %s", tvb(1, 1):uint(), tvb(2, 1):string())
    end
    if not etx then
        sub:add_proto_expert_info(e.no_etx)
        pinfo.cols.info = info .. " [no ETX]"
        return
    end
    local body_end = etx
    if etx >= 4 and tvb(etx - 1, 1):uint() == CR then
        body_end = etx - 1
    end
    local body = {}
    if body_end > 3 then
        sub:add(f.body, tvb(3, body_end - 3))
        for i = 3, body_end - 1 do
            body[#body + 1] = tvb(i, 1):uint()
        end
    end
    local step = xor_step_of(body)
    if step then
        sub:add(f.xor_step, step)
        info = info .. string.format(", XOR test step %d", step)
    else
        local text = decode_text(body)
        sub:add(f.text, tvb(3, math.max(body_end - 3, 0)), text)
        info = info .. ', "' .. text .. '"'
    end
    local x = 0
    for i = 0, etx do
        x = bit.bxor(x, tvb(i, 1):uint())
    end
    if etx + 1 < len then
        local sent = tvb(etx + 1, 1):uint()
        local item = sub:add(f.checksum, tvb(etx + 1, 1))
        sub:add(f.checksum_expected, x):set_generated()
        sub:add(f.checksum_valid, sent == x):set_generated()
        if sent ~= x then
            item:add_proto_expert_info(e.bad_checksum,
                string.format("Bad checksum 0x%02X, the bytes give 0x%02X", sent, x))
            info = info .. " [bad checksum]"
        end
    else
        sub:add(f.checksum_expected, x):set_generated()
        info = info .. " (no checksum byte)"
    end

    if not pinfo.visited then
        pending[key] = n
        seen[key] = true
    end
    local a = answer_of[n]
    if a then
        sub:add(f.answer, kind_of[a]):set_generated()
        sub:add(f.answer_in, a):set_generated()
        if times[a] and times[n] then
            sub:add(f.answer_time, answer_delay(times[a] - times[n])):set_generated()
        end
        info = info .. " -> " .. kind_of[a]
    elseif pinfo.visited then
        sub:add(f.answer, "none"):set_generated()
        sub:add_proto_expert_info(e.no_answer)
    end
    pinfo.cols.info = info
end

local function dissect_answer(tvb, pinfo, tree, key, judged)
    local n = pinfo.number
    local kind = answer_kind(tvb, judged)
    if not pinfo.visited then
        kind_of[n] = kind
        local fr = pending[key]
        if fr then
            frame_of[n] = fr
            answer_of[fr] = n
            pending[key] = nil
        else
            orphans[n] = true
        end
    end
    local sub = tree:add(kalvor, tvb(), "Kalvor answer")
    sub:add(f.type, "answer")
    sub:add(f.answer, kind)
    if tvb:len() > 0 then
        sub:add(f.answer_bytes, tvb())
    end
    local info = "Answer " .. kind
    local fr = frame_of[n]
    if fr then
        sub:add(f.answer_to, fr):set_generated()
        if times[fr] then
            local dt = pinfo.abs_ts - times[fr]
            sub:add(f.answer_time, answer_delay(dt)):set_generated()
            info = info .. string.format(" to frame %d after %.3f ms", fr, dt * 1000)
        end
    else
        sub:add_proto_expert_info(e.orphan)
        info = info .. " [to nothing]"
    end
    pinfo.cols.info = info
end

local function dissect_payload(tvb, pinfo, tree, key, judged, from_sign)
    pinfo.cols.protocol = "Kalvor"
    if not pinfo.visited then
        times[pinfo.number] = pinfo.abs_ts
    end
    local is_frame
    if from_sign ~= nil then
        is_frame = not from_sign
    else
        is_frame = tvb:len() > 0 and tvb(0, 1):uint() == STX
    end
    if is_frame then
        dissect_frame(tvb, pinfo, tree, key)
    else
        dissect_answer(tvb, pinfo, tree, key, judged)
    end
    return tvb:len()
end

function kalvor.dissector(tvb, pinfo, tree)
    return dissect_payload(tvb, pinfo, tree, conversation(pinfo), 0, nil)
end

-- The serial line: Kalvor's header, then the bytes in one direction.
function line.dissector(tvb, pinfo, tree)
    if tvb:len() < 12 then
        return 0
    end
    local sub = tree:add(line, tvb(0, 12), "Kalvor serial line")
    sub:add(lf.version, tvb(0, 1))
    sub:add(lf.direction, tvb(1, 1))
    sub:add(lf.judged, tvb(2, 1))
    sub:add(lf.com, tvb(3, 1))
    sub:add(lf.speed, tvb(4, 4))
    sub:add(lf.parity, tvb(8, 1))
    local from_sign = tvb(1, 1):uint() == 1
    local com = tvb(3, 1):uint()
    local name = com > 0 and ("COM" .. com) or "serial"
    pinfo.cols.src = from_sign and name or "controller"
    pinfo.cols.dst = from_sign and "controller" or name
    local key = "serial:" .. name
    return 12 + dissect_payload(tvb(12):tvb(), pinfo, tree, key, tvb(2, 1):uint(), from_sign)
end

local encaps = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encaps.USER0, line)

-- Quick no for anything that is neither a frame nor a short answer after one.
local function heuristic(tvb, pinfo, tree)
    local len = tvb:len()
    if len < 1 then
        return false
    end
    if tvb(0, 1):uint() == STX then
        if len < 5 or len > 300 then
            return false
        end
        local address = tvb(1, 1):uint()
        if address < 0x30 or address > 0x7F then
            return false
        end
        local etx = find_etx(tvb)
        if not etx or etx < 4 or len > etx + 2 then
            return false
        end
    else
        if len > 64 or not seen[conversation(pinfo)] then
            return false
        end
    end
    kalvor.dissector(tvb, pinfo, tree)
    return true
end
kalvor:register_heuristic("udp", heuristic)
kalvor:register_heuristic("tcp", heuristic)

local registered_port = 0
function kalvor.prefs_changed()
    if registered_port ~= 0 then
        DissectorTable.get("udp.port"):remove(registered_port, kalvor)
        DissectorTable.get("tcp.port"):remove(registered_port, kalvor)
    end
    registered_port = kalvor.prefs.port
    if registered_port ~= 0 then
        DissectorTable.get("udp.port"):add(registered_port, kalvor)
        DissectorTable.get("tcp.port"):add(registered_port, kalvor)
    end
end
