#pragma once
// Vocabulary of the VT byte parser that Screen::feed runs: the parser states, the byte classes
// and the control functions it acts on (ECMA-48 and the DEC VT100 extensions).

#include <cstddef>
#include <cstdint>

namespace kavrist {

enum class ParserState : uint8_t {
    Ground = 0,     // text and C0 controls
    Escape = 1,     // after ESC
    Csi = 2,        // after ESC [, collecting parameter bytes
    Osc = 3,        // inside an operating system command string
    OscEscape = 4,  // ESC seen inside an OSC string
};

namespace vt {

// C0 controls (ECMA-48 clause 8.2).
inline constexpr uint8_t BEL = 0x07;
inline constexpr uint8_t BS = 0x08;
inline constexpr uint8_t HT = 0x09;
inline constexpr uint8_t LF = 0x0A;
inline constexpr uint8_t CR = 0x0D;
inline constexpr uint8_t ESC = 0x1B;

// Final bytes of the ESC sequences that act (DEC VT100 and ECMA-48 clause 5.3).
inline constexpr uint8_t DECSC_SaveCursor = '7';
inline constexpr uint8_t DECRC_RestoreCursor = '8';
inline constexpr uint8_t IND_Index = 'D';
inline constexpr uint8_t NEL_NextLine = 'E';
inline constexpr uint8_t RI_ReverseIndex = 'M';
inline constexpr uint8_t CSI_Introducer = '[';
inline constexpr uint8_t OSC_Introducer = ']';
inline constexpr uint8_t RIS_ResetToInitialState = 'c';
inline constexpr uint8_t ST_StringTerminator = '\\';  // the second byte of ESC backslash

// Final bytes of the CSI sequences that act (ECMA-48 clause 8.3, DEC STBM and cursor save).
inline constexpr uint8_t ICH_InsertCharacter = '@';
inline constexpr uint8_t CUU_CursorUp = 'A';
inline constexpr uint8_t CUD_CursorDown = 'B';
inline constexpr uint8_t CUF_CursorForward = 'C';
inline constexpr uint8_t CUB_CursorBackward = 'D';
inline constexpr uint8_t CNL_CursorNextLine = 'E';
inline constexpr uint8_t CPL_CursorPrecedingLine = 'F';
inline constexpr uint8_t CHA_CursorCharacterAbsolute = 'G';
inline constexpr uint8_t CUP_CursorPosition = 'H';
inline constexpr uint8_t ED_EraseInDisplay = 'J';
inline constexpr uint8_t EL_EraseInLine = 'K';
inline constexpr uint8_t IL_InsertLine = 'L';
inline constexpr uint8_t DL_DeleteLine = 'M';
inline constexpr uint8_t DCH_DeleteCharacter = 'P';
inline constexpr uint8_t SU_ScrollUp = 'S';
inline constexpr uint8_t SD_ScrollDown = 'T';
inline constexpr uint8_t ECH_EraseCharacter = 'X';
inline constexpr uint8_t HPA_CharacterPositionAbsolute = '`';
inline constexpr uint8_t HPR_CharacterPositionForward = 'a';
inline constexpr uint8_t VPA_LinePositionAbsolute = 'd';
inline constexpr uint8_t VPR_LinePositionForward = 'e';
inline constexpr uint8_t HVP_CharacterAndLinePosition = 'f';
inline constexpr uint8_t SGR_SelectGraphicRendition = 'm';
inline constexpr uint8_t DECSTBM_SetTopBottomMargins = 'r';
inline constexpr uint8_t SCOSC_SaveCursor = 's';
inline constexpr uint8_t SCORC_RestoreCursor = 'u';

// Byte classes.
constexpr bool is_c0_control(uint8_t b) { return b < 0x20; }
constexpr bool is_csi_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
constexpr bool is_csi_parameter_or_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
constexpr bool is_utf8_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }
constexpr bool is_utf8_lead_of_two(uint8_t b) { return (b & 0xE0) == 0xC0; }
constexpr bool is_utf8_lead_of_three(uint8_t b) { return (b & 0xF0) == 0xE0; }
constexpr bool is_utf8_lead_of_four(uint8_t b) { return (b & 0xF8) == 0xF0; }

// Limits of a CSI sequence.
inline constexpr std::size_t max_csi_param_bytes = 256;
inline constexpr int32_t max_csi_param_value = 32767;

}  // namespace vt
}  // namespace kavrist
