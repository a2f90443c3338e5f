import "../styles/tavik.css";
import { IDENTITY, mountWindow } from "./mount";

mountWindow(IDENTITY);
