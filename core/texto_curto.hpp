#pragma once
// Texto curto em 16 bytes: até 15 bytes ficam no próprio objeto; mais que isso vai para o
// heap. Os códigos fiscais de cada item (NCM, CFOP, CST, cClassTrib...) cabem quase sempre no
// objeto, e um mês tem centenas de milhares de itens: cada std::string deles custaria 32
// bytes. O texto é guardado inteiro, de qualquer tamanho; só o lugar muda.

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace conferix {

class TextoCurto {
public:
    TextoCurto() noexcept { bytes_[marca] = 0; }
    TextoCurto(std::string_view s) { guardar(s); }
    TextoCurto(const char* s) : TextoCurto(std::string_view(s)) {}
    TextoCurto(const std::string& s) : TextoCurto(std::string_view(s)) {}
    TextoCurto(const TextoCurto& outro) { guardar(outro.vista()); }
    TextoCurto(TextoCurto&& outro) noexcept {
        std::memcpy(bytes_, outro.bytes_, sizeof bytes_);
        outro.bytes_[marca] = 0;  // o outro fica vazio, e o heap (se havia) passa a ser deste
    }
    TextoCurto& operator=(TextoCurto outro) noexcept {
        std::swap(bytes_, outro.bytes_);
        return *this;
    }
    ~TextoCurto() {
        if (no_heap()) delete[] ponteiro();
    }

    std::string_view vista() const noexcept {
        return no_heap() ? std::string_view(ponteiro(), tamanho_heap()) : std::string_view(bytes_, local());
    }
    operator std::string_view() const noexcept { return vista(); }
    std::string str() const { return std::string(vista()); }

    const char* data() const noexcept { return vista().data(); }
    std::size_t size() const noexcept { return vista().size(); }
    bool empty() const noexcept { return size() == 0; }
    char front() const noexcept { return vista().front(); }
    char back() const noexcept { return vista().back(); }

    friend bool operator==(const TextoCurto& a, std::string_view b) noexcept { return a.vista() == b; }
    friend std::string operator+(std::string a, const TextoCurto& b) { return std::move(a.append(b.vista())); }
    friend std::string operator+(const TextoCurto& a, std::string_view b) {
        std::string s(a.vista());
        s += b;
        return s;
    }
    friend std::ostream& operator<<(std::ostream& os, const TextoCurto& t) { return os << t.vista(); }

private:
    static constexpr std::size_t marca = 15;           // byte do tamanho local, ou da marca do heap
    static constexpr std::size_t maior_local = 15;
    static constexpr unsigned char no_heap_marca = 0xFF;

    bool no_heap() const noexcept { return static_cast<unsigned char>(bytes_[marca]) == no_heap_marca; }
    std::size_t local() const noexcept { return static_cast<unsigned char>(bytes_[marca]); }
    char* ponteiro() const noexcept {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    // No heap, o tamanho ocupa os 7 bytes depois do ponteiro (56 bits, mais que qualquer arquivo).
    std::size_t tamanho_heap() const noexcept {
        std::uint64_t n = 0;
        for (std::size_t k = 0; k < 7; ++k) n |= std::uint64_t{static_cast<unsigned char>(bytes_[8 + k])} << (8 * k);
        return static_cast<std::size_t>(n);
    }

    void guardar(std::string_view s) {
        if (s.size() <= maior_local) {
            if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
            bytes_[marca] = static_cast<char>(s.size());
            return;
        }
        char* p = new char[s.size()];
        std::memcpy(p, s.data(), s.size());
        std::memcpy(bytes_, &p, sizeof p);
        const std::uint64_t n = s.size();
        for (std::size_t k = 0; k < 7; ++k) bytes_[8 + k] = static_cast<char>((n >> (8 * k)) & 0xFF);
        bytes_[marca] = static_cast<char>(no_heap_marca);
    }

    alignas(8) char bytes_[16];
};

static_assert(sizeof(TextoCurto) == 16);

// O mesmo em 8 bytes, para os códigos de poucos caracteres que um índice guarda às centenas de
// milhares (CST, CFOP, COD_MOD de cada C190 e C100 de uma EFD): até 7 bytes no objeto; mais
// que isso vai para o heap, com o tamanho na frente, e o objeto guarda o endereço (56 bits,
// mais que os de qualquer processo de usuário).
class TextoMinimo {
public:
    TextoMinimo() noexcept { bytes_[marca] = 0; }
    TextoMinimo(std::string_view s) { guardar(s); }
    TextoMinimo(const char* s) : TextoMinimo(std::string_view(s)) {}
    TextoMinimo(const std::string& s) : TextoMinimo(std::string_view(s)) {}
    TextoMinimo(const TextoMinimo& outro) { guardar(outro.vista()); }
    TextoMinimo(TextoMinimo&& outro) noexcept {
        std::memcpy(bytes_, outro.bytes_, sizeof bytes_);
        outro.bytes_[marca] = 0;
    }
    TextoMinimo& operator=(TextoMinimo outro) noexcept {
        std::swap(bytes_, outro.bytes_);
        return *this;
    }
    ~TextoMinimo() {
        if (no_heap()) delete[] bloco();
    }

    std::string_view vista() const noexcept {
        if (!no_heap()) return std::string_view(bytes_, static_cast<unsigned char>(bytes_[marca]));
        std::uint64_t n;
        std::memcpy(&n, bloco(), sizeof n);
        return std::string_view(bloco() + sizeof n, static_cast<std::size_t>(n));
    }
    operator std::string_view() const noexcept { return vista(); }
    std::string str() const { return std::string(vista()); }
    std::size_t size() const noexcept { return vista().size(); }
    bool empty() const noexcept { return size() == 0; }

    friend bool operator==(const TextoMinimo& a, std::string_view b) noexcept { return a.vista() == b; }
    friend std::string operator+(std::string a, const TextoMinimo& b) { return std::move(a.append(b.vista())); }
    friend std::string operator+(const TextoMinimo& a, std::string_view b) {
        std::string s(a.vista());
        s += b;
        return s;
    }

private:
    static constexpr std::size_t marca = 7;
    static constexpr unsigned char no_heap_marca = 0xFF;

    bool no_heap() const noexcept { return static_cast<unsigned char>(bytes_[marca]) == no_heap_marca; }
    char* bloco() const noexcept {
        std::uint64_t endereco = 0;
        std::memcpy(&endereco, bytes_, 7);
        return reinterpret_cast<char*>(static_cast<std::uintptr_t>(endereco));
    }

    void guardar(std::string_view s) {
        if (s.size() < marca + 1) {
            if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
            bytes_[marca] = static_cast<char>(s.size());
            return;
        }
        const std::uint64_t n = s.size();
        char* p = new char[sizeof n + s.size()];
        std::memcpy(p, &n, sizeof n);
        std::memcpy(p + sizeof n, s.data(), s.size());
        const auto endereco = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
        if (endereco >> 56) std::abort();  // um endereço de usuário nunca chega lá
        std::memcpy(bytes_, &endereco, 7);  // os 7 bytes baixos
        bytes_[marca] = static_cast<char>(no_heap_marca);
    }

    alignas(8) char bytes_[8];
};

static_assert(sizeof(TextoMinimo) == 8);
static_assert(std::endian::native == std::endian::little, "TextoMinimo guarda o endereço pelos bytes baixos");

}  // namespace conferix
