import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

// The test game: records what it was started with, prints a few kinds of lines and then
// exits with the code in QV_GAME_EXIT, or waits to be killed when that is "wait".
public class QvGame {
  public static void main(String[] args) throws Exception {
    Path cwd = Paths.get("").toAbsolutePath();
    StringBuilder record = new StringBuilder();
    for (String a : args) record.append(a).append('\0');
    Files.write(cwd.resolve("qvgame-args.bin"), record.toString().getBytes(StandardCharsets.UTF_8));
    String mark = System.getenv("QV_GAME_MARK");
    Files.write(cwd.resolve("qvgame-env.txt"), (mark == null ? "" : mark).getBytes(StandardCharsets.UTF_8));

    String token = "";
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals("--accessToken")) token = args[i + 1];
    }
    OutputStream out = System.out;
    out.write("game started\r\n".getBytes(StandardCharsets.UTF_8));
    out.write(("token " + token + " twice " + token + "\n").getBytes(StandardCharsets.UTF_8));
    out.write(new byte[] {'b', 'a', 'd', ' ', (byte) 0xff, ' ', (byte) 0xe2, (byte) 0x82, '\n'});
    out.flush();
    System.err.print("error line\n");
    System.err.flush();

    String exit = System.getenv("QV_GAME_EXIT");
    if (exit != null && exit.equals("wait")) {
      Files.write(cwd.resolve("qvgame-ready.txt"), new byte[0]);
      Thread.sleep(Long.MAX_VALUE);
    }
    System.exit(exit == null ? 0 : Integer.parseInt(exit));
  }
}
