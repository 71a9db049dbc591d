"""What the Python benchmarks share: the programs of a build, and an image to flash."""
import os


def programs():
    """tarvo-cli and tarvo-board of the build in build/, or of the one TARVO_BUILD names."""
    build = os.environ.get("TARVO_BUILD", os.path.join(os.path.dirname(__file__), "..", "build"))
    return os.path.join(build, "tarvo-cli"), os.path.join(build, "tarvo-board")


def write_image(path, size):
    """The same image every run: its bytes step through every value."""
    with open(path, "wb") as f:
        f.write(bytes((i * 7 + 3) % 256 for i in range(size)))
