"""Widescreen patch sites in translated code.

A game's config lists, per kind of screen-edge test, the addresses of the
instructions whose results the widescreen engine widens (`[widescreen.cull]`
and its records, `[[widescreen.signed_x_bound]]`, `[widescreen.backdrop]`
`x_sites`, `[netplay]` `local_viewport_width_sites`). The interpreter looks
every executed instruction up in those tables; translated code cannot, so the
generator emits the patched form at each listed address instead: the same
rule, with the margin and the value hooks read live from the runtime, so a
site gives exactly the interpreter's result. The interpreter applies no rule
while the margin is 0; the hooks then give the console's own result, and the
rules written out here test the margin first where their arithmetic alone
would not (an SLTIU on a register with a non-zero upper half). Every other
instruction is emitted as before.

The value hooks are the runtime's own functions (ws_x_margin, ws_edge_scale,
ws_depth_scale, ...), which overlay shards reach through their services
table; ws_activation_margin, ws_local_view_width_adjust and ws_sxy_fold_and
have no slot, so sites are applied to compiled-in modules only (shards are
generated without a site list).

Each table keeps its first entries up to the runtime's caps (256 a table, 64
signed-x-bound records, 16 local view width and backdrop sites), as the
runtime does; entries past them stay unpatched there and here.

An SXY fold applies when the image holds the record's other folds and its
consumer; code the game writes at run time there is the interpreter's.

Not emitted here: the NCLIP keep-zero and exact branch tables (nothing in
the config fills them) and the automatic screen-x and backdrop recognisers,
which look at the code around an instruction at run time.
"""
from ..inputs.profile import ProfileError, parse_hex

MASK = 0x1FFFFFFF
CAP = 256

# [widescreen.cull] plain lists.
PLAIN = ("screen_x_sites", "bias_sites", "bias_lower_sites", "range_sites", "slti_sites", "slti_lower_sites",
         "bltz_sites", "bgez_sites", "negsub_sites", "vxrange_sites", "depth_sites", "plane_nx_sites",
         "xclip_load_sites", "branch_keep_sites", "clip_edge_x_load_sites")

M = "ws_x_margin()"


def _hex(field, v):
    return parse_hex(field, v)


def _int(field, v):
    if not isinstance(v, int) or isinstance(v, bool):
        raise ProfileError("config field '%s': expected an integer" % field)
    return v


def _s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def _u(v):
    return "0x%08Xu" % (v & 0xFFFFFFFF)


def _r(n):
    return "cpu->gpr[%d]" % n


class WsSites:
    def __init__(self):
        self.plain = {k: set() for k in PLAIN}
        self.clip_edge_width = 320
        self.local_view_width = set()
        self.backdrop_x = set()
        # (masked address, word) -> value
        self.masked_reject = {}
        self.packed_x = set()
        self.keep = {}
        self.signed_x_bound = set()
        self.scale = {}        # -> (operand, half extent)
        self.angle = set()
        self.cone = {}         # -> (object, x, z, y registers)
        # SXY folds: ([(masked address, word, vertex register)], (consumer address, word)).
        self.sxy = []
        # The image's word at a guest address, or None where the image has
        # none (set by the module before its bodies are emitted).
        self.read_word = lambda address: None

    def empty(self):
        return not (any(self.plain.values()) or self.local_view_width or self.backdrop_x or self.masked_reject
                    or self.packed_x or self.keep or self.signed_x_bound or self.scale or self.angle or self.cone
                    or self.sxy)

    def at(self, key, pc):
        return (pc & MASK) in self.plain[key]

    # -- the rules ---------------------------------------------------------
    def alu(self, i, vanilla):
        """The value an ALU instruction writes (operands a_ = rs and b_ = rt,
        read before the write)."""
        pc, w = i.pc, i.word
        key = (pc & MASK, w)
        op = w >> 26
        simm = _s16(w)
        if op == 0:
            fn = w & 63
            if fn in (0x22, 0x23) and i.rs == 0 and self.at("negsub_sites", pc):
                return "0u - b_ - (uint32_t)%s" % M
            if fn == 0x24:
                reg = self._sxy_vertex(pc & MASK, w)
                if reg:
                    return "ws_sxy_fold_and(%s, %s)" % ("b_" if reg == i.rs else "a_", _r(reg))
                return vanilla
            if fn == 0x2A:
                return self._compare(i, vanilla, signed=True)
            if fn == 0x2B:
                if key in self.packed_x:
                    return ("({ const int32_t m_ = %s; (m_ <= 0 || b_ < 1u || b_ > 0x400FFFFu || (a_ & 0xFFFFu) != 0"
                            " || (b_ & 0xFFFFu) != 0) ? (uint32_t)(a_ < b_) : (uint32_t)((int64_t)((int32_t)a_ >> 16)"
                            " + m_ >= 0 && (int64_t)((int32_t)a_ >> 16) + m_ < (int64_t)((int32_t)b_ >> 16)"
                            " + 2 * (int64_t)m_); })" % M)
                out = self._compare(i, vanilla, signed=False)
                if out != vanilla or not self.at("screen_x_sites", pc):
                    return out
                return ("({ const int32_t m_ = %s; const int32_t x_ = (int16_t)(a_ & 0xFFFFu); m_ <= 0 ?"
                        " (uint32_t)(a_ < b_) : (uint32_t)(x_ >= -4 * m_ && x_ < (int32_t)b_); })" % M)
            return vanilla
        if op in (8, 9):
            if i.rs == 0 and key in self.angle:
                return "(uint32_t)ws_angle_widen(%d)" % simm
            if op == 9 and i.rs == 0 and i.rt != 0 and key in self.signed_x_bound:
                return "(uint32_t)ws_signed_edge(%d)" % simm
            if self.at("bias_lower_sites", pc):
                return "a_ + %s - (uint32_t)ws_activation_margin()" % _u(simm)
            if self.at("bias_sites", pc):
                return "a_ + %s + (uint32_t)ws_activation_margin()" % _u(simm)
            return vanilla
        if op == 0x0A:
            if key in self.cone:
                return self._cone(i, vanilla)
            if key in self.keep:
                return "(uint32_t)ws_keep_result((int32_t)(%s), %d)" % (vanilla, self.keep[key])
            if self.at("depth_sites", pc):
                return "(uint32_t)((int32_t)a_ < ws_depth_scale(%d))" % simm
            if simm == 0 and self.at("screen_x_sites", pc):
                return "(uint32_t)((int64_t)(int32_t)a_ < -((int64_t)%s << 16))" % M
            if self.at("slti_lower_sites", pc):
                return "(uint32_t)((int64_t)(int32_t)a_ < (int64_t)%d - %s)" % (simm, M)
            if self.at("slti_sites", pc):
                return "(uint32_t)((int64_t)(int32_t)a_ < (int64_t)%d + %s)" % (simm, M)
            return vanilla
        if op == 0x0B:
            if key in self.keep:
                return "(uint32_t)ws_keep_result((int32_t)(%s), %d)" % (vanilla, self.keep[key])
            if self.at("depth_sites", pc):
                return "(uint32_t)(a_ < (uint32_t)ws_depth_scale(%d))" % simm
            if self.at("vxrange_sites", pc):
                return ("({ const int32_t m_ = %s; m_ <= 0 ? %s : (uint32_t)(((a_ + (uint32_t)m_) & 0xFFFFu)"
                        " < %s + 2u * (uint32_t)m_); })" % (M, vanilla, _u(simm)))
            if self.at("range_sites", pc):
                return "(uint32_t)(a_ < %s + 2u * (uint32_t)ws_activation_margin())" % _u(simm)
            if self.at("screen_x_sites", pc):
                return ("({ const int32_t m_ = %s; m_ <= 0 ? %s : (uint32_t)((uint32_t)((int32_t)(int16_t)(a_ &"
                        " 0xFFFFu) + m_) < %s + 2u * (uint32_t)m_); })" % (M, vanilla, _u(simm)))
            return vanilla
        if op == 0x0D:
            if i.rs == 0 and i.rt != 0 and key in self.signed_x_bound:
                return "(uint32_t)ws_signed_edge(%d)" % (w & 0xFFFF)
            return vanilla
        if op == 0x0F:
            if key in self.signed_x_bound:
                return "(uint32_t)ws_edge_scale((int32_t)%s)" % _u((w & 0xFFFF) << 16)
            e = simm
            if e != 0 and self.at("screen_x_sites", pc):
                return ("({ const int32_t m_ = %s; m_ <= 0 ? %s : (uint32_t)(%d %s m_) << 16; })"
                        % (M, _u(e << 16), e, "+" if e > 0 else "-"))
            return vanilla
        return vanilla

    def _sxy_vertex(self, address, word):
        """The vertex register of the first SXY fold record with a fold at
        this AND whose other folds and consumer the code still holds (read
        where the interpreter reads them, in KSEG0); 0 when none."""
        for folds, consumer in self.sxy:
            hits = [reg for a, w, reg in folds if a == address and w == word]
            if not hits:
                continue
            others = [(a, w) for a, w, _reg in folds if not (a == address and w == word)] + [consumer]
            if all(self.read_word(0x80000000 | a) == w for a, w in others):
                return hits[-1]
        return 0

    def _compare(self, i, vanilla, signed):
        """SLT and SLTU: the scaled compare, the aspect cone (SLT), then the
        keep record."""
        key = (i.pc & MASK, i.word)
        if key in self.scale:
            operand, extent = self.scale[key]
            a, b = "a_", "b_"
            scaled = "(uint32_t)ws_scale_operand((int32_t)%s, %d)"
            if operand == 0:
                a = scaled % ("a_", extent)
            else:
                b = scaled % ("b_", extent)
            if signed:
                return "(uint32_t)((int32_t)%s < (int32_t)%s)" % (a, b)
            return "(uint32_t)(%s < %s)" % (a, b)
        if signed and key in self.cone:
            return self._cone(i, vanilla)
        if key in self.keep:
            return "(uint32_t)ws_keep_result((int32_t)(%s), %d)" % (vanilla, self.keep[key])
        return vanilla

    def _cone(self, i, vanilla):
        obj, x, z, y = self.cone[(i.pc & MASK, i.word)]
        return ("(uint32_t)ws_aspect_cone_test(%s, %s, %s, (int16_t)%s, (int16_t)%s, (int16_t)%s)"
                % (_u(i.pc), vanilla, _r(obj), _r(x), _r(z), _r(y)))

    def branch(self, br, cond):
        """Whether a conditional branch is taken."""
        pc, w = br.pc, br.word
        op = w >> 26
        rt = (w >> 16) & 31
        key = (pc & MASK, w)
        v = "(int32_t)%s" % _r(br.rs)
        keep = self.at("branch_keep_sites", pc)
        if op == 1:
            if rt == 0 and self.at("bltz_sites", pc):
                cond = "%s < -%s" % (v, M)
            elif rt == 0 and self.at("screen_x_sites", pc):
                cond = "(int64_t)%s < -((int64_t)%s << 16)" % (v, M)
            elif rt == 1 and self.at("bgez_sites", pc):
                cond = "%s >= -%s" % (v, M)
            if keep:
                cond = "(%s) && %s <= 0" % (cond, M)
            if key in self.masked_reject:
                cond = ("(%s > 0 ? ws_masked_reject_value(%s, %s) != 0 : (%s))"
                        % (M, _r(br.rs), _u(self.masked_reject[key]), cond))
            return cond
        if op in (4, 5, 6, 7) and keep:
            cond = "(%s) && %s <= 0" % (cond, M)
        if op == 5 and key in self.masked_reject:
            cond = ("(%s > 0 ? ws_masked_reject_value(%s, %s) != 0 : (%s))"
                    % (M, _r(br.rs), _u(self.masked_reject[key]), cond))
        return cond

    def load(self, i, val):
        """The value an LW, LH or LHU delivers."""
        pc = i.pc
        op = i.word >> 26
        if op == 0x23:
            if (pc & MASK) in self.local_view_width:
                return ("({ const uint32_t v_ = %s; %s > 0 ? (uint32_t)ws_local_view_width_adjust((int32_t)v_) : v_; })"
                        % (val, M))
            if self.at("plane_nx_sites", pc):
                return "(uint32_t)ws_plane_nx_scale((int32_t)(%s))" % val
            if self.at("xclip_load_sites", pc):
                return "(uint32_t)ws_xclip_value((int32_t)(%s))" % val
        if op in (0x21, 0x23, 0x25) and self.at("clip_edge_x_load_sites", pc):
            e = self.clip_edge_width
            return ("({ const int32_t m_ = %s; const int32_t v_ = (int32_t)(%s); (uint32_t)(m_ <= 0 ? v_ :"
                    " v_ == 0 ? -m_ : v_ == %d ? %d + m_ : v_); })" % (M, val, e, e))
        return val

    def store(self, i, val):
        """The halfword an SH stores, or None when i is no site."""
        if i.word >> 26 == 0x29 and (i.pc & MASK) in self.backdrop_x:
            return ("(%s > 0 ? (uint32_t)ws_screen_x_correct((int32_t)%s) : %s)" % (M, val, val))
        return None


def _records(table, key, field, cap):
    out = table.get(key, [])
    if not isinstance(out, list):
        raise ProfileError("config field '%s': expected an array of tables" % field)
    for e in out[:cap]:
        if not isinstance(e, dict):
            raise ProfileError("config field '%s': expected an array of tables" % field)
        yield e


def _addr_word(e, field):
    return (_hex(field + ".address", e.get("address")) & MASK, _hex(field + ".expected", e.get("expected")))


def _list(table, key, field, cap):
    v = table.get(key, [])
    if not isinstance(v, list):
        raise ProfileError("config field '%s': expected an array of hex strings" % field)
    return {_hex(field, x) & MASK for x in v[:cap]}


def from_config(root):
    """The sites of a parsed config (a game.toml or a profile), or None when
    it lists none."""
    s = WsSites()
    ws = root.get("widescreen", {})
    cull = ws.get("cull", {}) if isinstance(ws, dict) else {}
    if not isinstance(ws, dict) or not isinstance(cull, dict):
        raise ProfileError("config field 'widescreen': expected a table")
    for key in PLAIN:
        s.plain[key] = _list(cull, key, "widescreen.cull." + key, CAP)
    if "clip_edge_width" in cull:
        w = _int("widescreen.cull.clip_edge_width", cull["clip_edge_width"])
        s.clip_edge_width = w if w > 0 else 320
    for e in _records(cull, "masked_reject", "widescreen.cull.masked_reject", CAP):
        key = _addr_word(e, "widescreen.cull.masked_reject")
        s.masked_reject[key] = _hex("widescreen.cull.masked_reject.reject_mask", e.get("reject_mask"))
    for e in _records(cull, "packed_x", "widescreen.cull.packed_x", CAP):
        s.packed_x.add(_addr_word(e, "widescreen.cull.packed_x"))
    for e in _records(cull, "keep", "widescreen.cull.keep", CAP):
        s.keep[_addr_word(e, "widescreen.cull.keep")] = 1 if _int("widescreen.cull.keep.result",
                                                                  e.get("result")) else 0
    for e in _records(ws, "signed_x_bound", "widescreen.signed_x_bound", 64):
        s.signed_x_bound.add(_addr_word(e, "widescreen.signed_x_bound"))
    for e in _records(cull, "scale", "widescreen.cull.scale", CAP):
        operand = 1 if e.get("operand") == "rt" else 0
        s.scale[_addr_word(e, "widescreen.cull.scale")] = (
            operand, _int("widescreen.cull.scale.half_extent", e.get("half_extent")))
    for e in _records(cull, "angle", "widescreen.cull.angle", CAP):
        s.angle.add(_addr_word(e, "widescreen.cull.angle"))
    for e in _records(cull, "sxy", "widescreen.cull.sxy", 64):
        field = "widescreen.cull.sxy"
        n = {"tri": 3, "quad": 4}.get(e.get("kind"))
        addrs, words, regs = e.get("fold_addresses"), e.get("fold_expected"), e.get("vertex_regs")
        if n is None or not all(isinstance(v, list) and len(v) == n for v in (addrs, words, regs)):
            continue
        folds = [(_hex(field + ".fold_addresses", a) & MASK, _hex(field + ".fold_expected", w),
                  _int(field + ".vertex_regs", r) & 31) for a, w, r in zip(addrs, words, regs)]
        consumer = (_hex(field + ".consumer_address", e.get("consumer_address")) & MASK,
                    _hex(field + ".consumer_expected", e.get("consumer_expected")))
        s.sxy.append((folds, consumer))
    cone = cull.get("aspect_cone")
    if isinstance(cone, dict):
        regs = ("object_reg", "x_reg", "z_reg", "y_reg")
        base = [_int("widescreen.cull.aspect_cone." + r, cone.get(r, 0)) for r in regs]
        for e in _records(cone, "sites", "widescreen.cull.aspect_cone.sites", CAP):
            own = tuple(_int("widescreen.cull.aspect_cone.sites." + r, e.get(r, d)) for r, d in zip(regs, base))
            s.cone[_addr_word(e, "widescreen.cull.aspect_cone.sites")] = own
    backdrop = ws.get("backdrop", {})
    if isinstance(backdrop, dict):
        s.backdrop_x = _list(backdrop, "x_sites", "widescreen.backdrop.x_sites", 16)
    netplay = root.get("netplay", {})
    if isinstance(netplay, dict):
        s.local_view_width = _list(netplay, "local_viewport_width_sites", "netplay.local_viewport_width_sites", 16)
    return None if s.empty() else s
