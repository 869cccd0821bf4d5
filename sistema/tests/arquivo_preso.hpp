#pragma once
// Para os testes: um arquivo aberto como o Excel abre a planilha (gravação, só leitura
// compartilhada), que impede outro programa de substituí-lo até ser solto. Só no Windows.

#include <filesystem>

namespace conferix {

class ArquivoPreso {
public:
    explicit ArquivoPreso(const std::filesystem::path& caminho);
    ArquivoPreso(const ArquivoPreso&) = delete;
    ArquivoPreso& operator=(const ArquivoPreso&) = delete;
    ~ArquivoPreso() { soltar(); }

    bool preso() const { return alca_ != nullptr; }
    void soltar();

private:
    void* alca_ = nullptr;
};

}  // namespace conferix
