// Leitura comum ao piso e ao pugixml: listar a pasta e ler cada arquivo inteiro num
// único buffer reaproveitado, sem stat por arquivo e sem o buffer interno do FILE.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace conferix::bench {

struct FechaArquivo {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class Leitor {
public:
    Leitor() : buffer_(1 << 20) {}

    // Lê o arquivo inteiro; a vista vale até a próxima leitura.
    bool ler(const std::filesystem::path& caminho, std::string_view& conteudo) {
        std::unique_ptr<std::FILE, FechaArquivo> f(std::fopen(caminho.c_str(), "rb"));
        if (!f) return false;
        std::setvbuf(f.get(), nullptr, _IONBF, 0);  // fread direto no nosso buffer
        std::size_t tamanho = 0;
        for (;;) {
            if (tamanho == buffer_.size()) buffer_.resize(buffer_.size() * 2);
            std::size_t pedidos = buffer_.size() - tamanho;
            std::size_t lidos = std::fread(buffer_.data() + tamanho, 1, pedidos, f.get());
            tamanho += lidos;
            if (lidos < pedidos) break;  // o fread só devolve menos no fim ou em erro
        }
        if (std::ferror(f.get())) return false;
        conteudo = std::string_view(buffer_.data(), tamanho);
        return true;
    }

    // Para quem analisa no lugar (o pugixml escreve no buffer).
    char* dados() { return buffer_.data(); }

private:
    std::vector<char> buffer_;
};

// Chama `visitar` com cada arquivo regular da pasta e depois com cada arquivo avulso
// (a EFD entra só na leitura, para os dois programas lerem o mesmo que o conciliar).
// Devolve false (já com a mensagem no stderr) se algum não pôde ser lido.
inline bool percorrer(const std::filesystem::path& pasta, const std::vector<std::filesystem::path>& avulsos,
                      Leitor& leitor, const std::function<void(const std::filesystem::path&, std::string_view, bool avulso)>& visitar) {
    std::error_code ec;
    std::filesystem::directory_iterator it(pasta, ec), fim;
    if (ec) {
        std::cerr << "erro: listando " << pasta.string() << ": " << ec.message() << "\n";
        return false;
    }
    auto um = [&](const std::filesystem::path& caminho, bool avulso) {
        std::string_view conteudo;
        if (!leitor.ler(caminho, conteudo)) {
            std::cerr << "erro: lendo " << caminho.string() << "\n";
            return false;
        }
        visitar(caminho, conteudo, avulso);
        return true;
    };
    for (; it != fim; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (!um(it->path(), false)) return false;
    }
    if (ec) {
        std::cerr << "erro: listando " << pasta.string() << ": " << ec.message() << "\n";
        return false;
    }
    for (const auto& caminho : avulsos)
        if (!um(caminho, true)) return false;
    return true;
}

inline std::string hex16(unsigned long long v) {
    static const char digitos[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = digitos[v & 0xF];
    return s;
}

}  // namespace conferix::bench
