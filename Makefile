# Alvos principais: `make demo` e `make test`. Ambos instalam o que faltar.
BUILD ?= build
TIPO ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= 2

.PHONY: deps configurar compilar test demo asan limpar bench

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
