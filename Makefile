# Alvos principais: `make demo` e `make test`. Ambos instalam o que faltar.
BUILD ?= build
TIPO ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= 2

.PHONY: deps configurar compilar test demo asan limpar bench fuzz

deps:
	@./ferramentas/instalar-dependencias.sh

configurar: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TIPO) $(CMAKE_FLAGS)

compilar: configurar
	cmake --build $(BUILD) -j $(JOBS)

test: compilar
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: compilar
	./$(BUILD)/cli/conferix demo

# Os testes sob AddressSanitizer e UndefinedBehaviorSanitizer, numa pasta à parte.
asan:
	$(MAKE) test BUILD=build-asan TIPO=Debug CMAKE_FLAGS="$(CMAKE_FLAGS) -DCONFERIX_SANITIZE=ON"

# Benchmark (fora do make test): compila em Release, gera o corpus em /tmp se faltar e mede.
bench: deps
	python3 bench/rodar.py

limpar:
	rm -rf build build-asan

# Fuzzing com AFL++ (fora do make test e da CI): make fuzz ALVO=ler_nfe MINUTOS=30
# ALVO: ler_nfe, ler_evento, ler_efd, valor_decimal ou decimal. Compila em build-fuzz no modo
# GCC clássico com ASan e UBSan; a saída do afl-fuzz fica fora da árvore (SAIDA_FUZZ).
ALVO ?= ler_nfe
MINUTOS ?= 30
SAIDA_FUZZ ?= /tmp/conferix-fuzz
AFL_AMBIENTE = AFL_CC_COMPILER=GCC AFL_USE_ASAN=1 AFL_USE_UBSAN=1
DICIONARIO = fuzz/$(if $(filter ler_nfe,$(ALVO)),nfe,$(if $(filter ler_evento,$(ALVO)),evento,$(if $(filter ler_efd,$(ALVO)),efd,decimal))).dict
fuzz:
	@command -v afl-fuzz >/dev/null 2>&1 || (apt-get update && apt-get install -y afl++)
	$(AFL_AMBIENTE) CC=afl-gcc CXX=afl-g++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(AFL_AMBIENTE) cmake --build build-fuzz -j $(JOBS) --target alvo_$(ALVO)
	mkdir -p $(SAIDA_FUZZ)
	AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_AUTORESUME=1 AFL_NO_UI=1 \
	  afl-fuzz -i fuzz/sementes/$(ALVO) -o $(SAIDA_FUZZ)/$(ALVO) -x $(DICIONARIO) -m none \
	  -V $$(( $(MINUTOS) * 60 )) -- build-fuzz/fuzz/alvo_$(ALVO) @@
